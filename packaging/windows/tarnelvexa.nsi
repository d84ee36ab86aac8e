; Windows installer of TarnelVexa Interface, built by scripts/package-windows:
;   makensis -DVERSION=x.y.z -DSTAGE=folder -DOUTFILE=file tarnelvexa.nsi
; STAGE holds program\ (the program folder with Qt and the runtime), simulator\LockSDK.dll and
; uninstall-files.nsh (one Delete line per installed file).
;
; Silent install: setup.exe /S [/SIMULATOR] [/D=C:\folder]  (/D last, without quotes)
; Silent uninstall: uninstall.exe /S

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "x64.nsh"

!define PRODUCT "TarnelVexa Interface"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TarnelVexa"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; The program keeps Option.ini, its daily logs and Client.mdb beside itself and must be able to
; write there, so it lives in a folder of its own outside "Program Files".
InstallDir "C:\TarnelVexa"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "TarnelVexa Interface (required)" SecProgram
    SectionIn RO
    SetOutPath "$INSTDIR"
    File /r "${STAGE}/program/*.*"

    SetShellVarContext all
    CreateDirectory "$SMPROGRAMS\TarnelVexa"
    CreateShortcut "$SMPROGRAMS\TarnelVexa\TarnelVexa Interface.lnk" "$INSTDIR\tarnelvexa.exe"
    CreateShortcut "$SMPROGRAMS\TarnelVexa\Program folder.lnk" "$INSTDIR"
    CreateShortcut "$SMPROGRAMS\TarnelVexa\Uninstall TarnelVexa Interface.lnk" "$INSTDIR\uninstall.exe"

    WriteUninstaller "$INSTDIR\uninstall.exe"
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "TarnelVexa"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Off by default: a site's vendor LockSDK.dll is never replaced, even when this is chosen.
Section /o "Encoder simulator (LockSDK.dll stand-in)" SecSimulator
    ${IfNot} ${FileExists} "$INSTDIR\LockSDK.dll"
        SetOutPath "$INSTDIR"
        File "${STAGE}/simulator/LockSDK.dll"
        ; Only a simulator put here by this installer is removed by the uninstaller.
        FileOpen $0 "$INSTDIR\LockSDK-sim.installed" w
        FileClose $0
    ${Else}
        DetailPrint "LockSDK.dll is already there and is kept."
    ${EndIf}
SectionEnd

Function .onInit
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/SIMULATOR" $R1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecSimulator}
    ${EndIf}
FunctionEnd

; Option.ini, the daily logs (*.LOG), Client.mdb and a vendor's LockSDK.dll are the site's and
; stay; the folder stays with them.
Section "Uninstall"
    !include "${STAGE}/uninstall-files.nsh"
    ${If} ${FileExists} "$INSTDIR\LockSDK-sim.installed"
        Delete "$INSTDIR\LockSDK.dll"
        Delete "$INSTDIR\LockSDK-sim.ini"
        Delete "$INSTDIR\LockSDK-sim.installed"
    ${EndIf}
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    SetShellVarContext all
    Delete "$SMPROGRAMS\TarnelVexa\TarnelVexa Interface.lnk"
    Delete "$SMPROGRAMS\TarnelVexa\Program folder.lnk"
    Delete "$SMPROGRAMS\TarnelVexa\Uninstall TarnelVexa Interface.lnk"
    RMDir "$SMPROGRAMS\TarnelVexa"
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
