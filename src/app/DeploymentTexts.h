#pragma once

#include <QString>

// What a deployment shows in the About window as its rights notice and its maker's name.
// Change them here for a site's own build.
inline QString RightsNotice()
{
    return QStringLiteral("版权所有 (C) TarnelVexa");
}

inline QString CompanyName()
{
    return QStringLiteral("TarnelVexa 酒店系统");
}
