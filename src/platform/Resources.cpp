/*
 * Registers the compiled-in TarnelVexa resource so its pictures can be loaded.
 */
#include "Resources.h"

#include <QtGlobal>

static void InitTarnelVexaResource()
{
    Q_INIT_RESOURCE(TarnelVexa);
}

void InitResources()
{
    InitTarnelVexaResource();
}
