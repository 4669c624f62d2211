#pragma once

#include <QCoroTask>

namespace livekit {

// Runs a task nobody awaits; whatever it throws is logged and ends here.
void detach(QCoro::Task<void> task);

}  // namespace livekit
