#include "core/theme/dunap_colors.h"

QColor DunapColors::getStatusColor(const QString& status) {
    const QString s = status.toLower();
    if (s == QLatin1String("online")) return success();
    if (s == QLatin1String("idle")) return warning();
    if (s == QLatin1String("dnd") || s == QLatin1String("donotdisturb")) return error();
    return offline();
}
