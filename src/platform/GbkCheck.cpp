/*
 * Runs the GBK self-test and reports any fault to the operator and to standard error.
 */
#include "GbkCheck.h"

#include "OperatorNotification.h"

bool CheckGbkConverter(TGbkEncode encode, TGbkDecode decode)
{
    const QString fault = GbkConverterFault(encode, decode);
    if (fault.isEmpty())
        return true;
    NotifyOperatorAndStandardError(QStringLiteral("Error"), fault, TNotifyIcon::Error);
    return false;
}
