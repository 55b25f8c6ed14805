#include "PluginDeclarations.h"

QStringList declaredPluginStoragePaths(const HelperContext& context)
{
    Q_UNUSED(context);
    return {};
}
