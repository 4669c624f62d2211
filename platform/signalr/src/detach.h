#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <exception>

#include "signalr/hub_exception.h"
#include "signalr_log.h"

namespace signalr::detail {

inline QString errorText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HubException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error.");
}

inline HubException toHubException(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HubException& e) {
        return e;
    } catch (...) {
    }
    return HubException(errorText(error));
}

// Deletes from the event loop, or at once while the application is going away (when
// posting an event is no longer possible).
void deleteSoon(QObject* object);

// Runs a task nobody awaits; whatever it throws ends here.
void detach(QCoro::Task<void> task);

}  // namespace signalr::detail
