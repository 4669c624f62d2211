/*
 * Maps presence to palette roles: online to success, idle to warning, dnd to error; offline and
 * any unlisted value fall through to offline.
 */
#include "core/theme/dunap_colors.h"

QColor DunapColors::getStatusColor(UserPresenceStatus status) {
    switch (status) {
        case UserPresenceStatus::online:
            return success();
        case UserPresenceStatus::idle:
            return warning();
        case UserPresenceStatus::dnd:
            return error();
        case UserPresenceStatus::offline:
            break;
    }
    return offline();
}
