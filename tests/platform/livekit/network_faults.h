#pragma once

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "sfu_fixture.h"

// Faults of a real network around the real media server, in the test's own network namespace:
// cuts, random loss and partitions with nftables; delay, jitter and bandwidth limits on a wire
// (wire.sh: the server in a namespace of its own, two tap devices with a VDE wire filter
// between them). Whatever is left in place is undone when the helper goes.
class NetworkFaults {
  public:
    // Where the server listens once the wire is up: start the server after startWire().
    static constexpr const char* kServerAddress = "10.77.0.2";

    static bool available() {
        return QFile::exists(script()) && !QStandardPaths::findExecutable("nft").isEmpty() &&
               !QStandardPaths::findExecutable("wirefilter").isEmpty() &&
               !QStandardPaths::findExecutable("vde_plug2tap").isEmpty();
    }
    ~NetworkFaults() {
        clear();
        // Also after a wire that came up only in part: what it started is in its pid files.
        if (_wired) QProcess::execute("sh", {script(), "down", _dir.path()});
        // The next server starts on loopback again.
        if (_server) _server->runBehind({}, QStringLiteral("127.0.0.1"));
    }

    // The media server in its own namespace behind the wire; `server` is started there.
    bool startWire(TestSfu& server) {
        _wired = true;
        QProcess up;
        up.start("sh", {script(), "up", _dir.path()});
        if (!up.waitForFinished(30000) || up.exitCode() != 0) {
            qWarning().noquote() << "the wire did not come up:" << up.readAllStandardError();
            return false;
        }
        _holder = QString::fromUtf8(up.readAllStandardOutput()).trimmed();
        _server = &server;
        server.runBehind({"nsenter", "--net=/proc/" + _holder + "/ns/net"}, kServerAddress);
        return true;
    }
    // A command to the wire filter, both ways: "delay 50+10" (ms, and up to 10 ms either side),
    // "bandwidth 62500" (bytes a second), "loss 5" (%).
    bool wire(const QByteArray& command) {
        QLocalSocket socket;
        socket.connectToServer(_dir.filePath("filter"));
        if (!socket.waitForConnected(5000)) return false;
        QByteArray reply;
        // The filter greets with a prompt first, then answers "1000 Success".
        auto until = [&](const QByteArray& what) {
            QElapsedTimer t;
            t.start();
            while (!reply.contains(what) && t.elapsed() < 5000) {
                socket.waitForReadyRead(100);
                reply += socket.readAll();
            }
            return reply.contains(what);
        };
        if (!until("$ ")) return false;
        reply.clear();
        socket.write(command + "\n");
        socket.flush();
        if (!until("Success")) {
            qWarning().noquote() << "the wire filter refused" << command << ":" << reply;
            return false;
        }
        return true;
    }

    // Every datagram and segment of the media path dropped, both ways; the signal stays up.
    bool cutMedia() { return apply(mediaMatches(), "drop"); }
    // The signal connection gone dark (its segments dropped, no reset); media flows on.
    bool cutSignal() {
        return apply({QStringLiteral("tcp sport %1").arg(TestSfu::kPort),
                      QStringLiteral("tcp dport %1").arg(TestSfu::kPort)},
                     "drop");
    }
    // The server out of reach altogether: media and signal.
    bool partition() {
        QStringList matches = mediaMatches();
        matches << QStringLiteral("tcp sport %1").arg(TestSfu::kPort)
                << QStringLiteral("tcp dport %1").arg(TestSfu::kPort);
        return apply(matches, "drop");
    }
    // `percent` of the media datagrams lost at random, each way.
    bool loss(int percent) {
        return apply(mediaMatches(),
                     QStringLiteral("numgen random mod 100 < %1 drop").arg(percent));
    }
    // The path whole again.
    bool clear() {
        if (!_ruled) return true;
        _ruled = false;
        return nft("delete table inet dunap_faults\n");
    }

  private:
    // wire.sh, named by the test's environment.
    static QString script() { return qEnvironmentVariable("LIVEKIT_TEST_WIRE"); }
    static QStringList mediaMatches() {
        return {QStringLiteral("udp sport %1-%2")
                    .arg(TestSfu::kFirstUdpPort)
                    .arg(TestSfu::kLastUdpPort),
                QStringLiteral("udp dport %1-%2")
                    .arg(TestSfu::kFirstUdpPort)
                    .arg(TestSfu::kLastUdpPort),
                QStringLiteral("tcp sport %1").arg(TestSfu::kTcpPort),
                QStringLiteral("tcp dport %1").arg(TestSfu::kTcpPort)};
    }
    // Rules on the way out of every process here, and on the way in from the wire (a packet on
    // loopback passes both hooks: it is judged once).
    bool apply(const QStringList& matches, const QString& verdict) {
        clear();
        QString rules = QStringLiteral(
            "table inet dunap_faults {\n"
            "  chain out { type filter hook output priority 0; }\n"
            "  chain in { type filter hook input priority 0; }\n"
            "}\n");
        for (const QString& m : matches) {
            rules += QStringLiteral("add rule inet dunap_faults out %1 %2\n").arg(m, verdict);
            rules += QStringLiteral("add rule inet dunap_faults in iifname != \"lo\" %1 %2\n")
                         .arg(m, verdict);
        }
        _ruled = nft(rules);
        return _ruled;
    }
    static bool nft(const QString& rules) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start("nft", {"-f", "-"});
        if (!p.waitForStarted(5000)) return false;
        p.write(rules.toUtf8());
        p.closeWriteChannel();
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }

    QTemporaryDir _dir;
    QString _holder;
    TestSfu* _server = nullptr;
    bool _wired = false;
    bool _ruled = false;
};
