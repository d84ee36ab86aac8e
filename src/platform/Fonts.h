#pragma once

#include <QFont>
#include <QStringList>

// The forms were drawn for "MS Sans Serif" (main window) and "宋体" (dialogs); where those are
// missing, the nearest installed face takes their place.
inline QFont MainWindowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPointSize(8);
    return font;
}

inline QFont DialogFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSize(9);
    return font;
}
