/*
 * Gives the executable's folder with a trailing separator, in native form.
 */
#include "ExeFolder.h"

#include <QCoreApplication>
#include <QDir>

QString ExeFolder()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/'));
}
