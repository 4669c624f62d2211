#pragma once

#include <QString>

class SignalRService;
class UserProvider;

// A conversation partner's presence as the direct-message screens show it: online when either
// source says so; the status text of the user holder, or the hub's when that one reads
// "offline".
struct DmPresence {
    bool online = false;
    QString status;

    static DmPresence of(const UserProvider& users, const SignalRService& signalR,
                         const QString& userId);
};
