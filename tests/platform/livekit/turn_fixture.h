#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// Debian's coturn on loopback, started for one test (the network namespace is the test's own,
// so its fixed ports are free): TURN over UDP and TCP on 3478, over TLS on 5349 with a
// certificate made for the run, relay ports 49160-49260.
class TestTurn {
  public:
    static constexpr int kMinRelayPort = 49160;
    static constexpr int kMaxRelayPort = 49260;
    static constexpr const char* kUser = "lkturn";
    // Characters a TURN URL cannot carry as they are.
    static constexpr const char* kPassword = "s3cr%t:p@ss/w+rd";

    static bool installed() { return !QStandardPaths::findExecutable("turnserver").isEmpty(); }

    bool start() {
        if (!_dir.isValid()) return false;
        const QString cert = _dir.filePath("cert.pem"), key = _dir.filePath("key.pem");
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                  "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return false;
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.start("turnserver", {"-n",
                                      "--listening-ip=127.0.0.1",
                                      "--relay-ip=127.0.0.1",
                                      "--listening-port=3478",
                                      "--tls-listening-port=5349",
                                      QStringLiteral("--min-port=%1").arg(kMinRelayPort),
                                      QStringLiteral("--max-port=%1").arg(kMaxRelayPort),
                                      "--lt-cred-mech",
                                      QStringLiteral("--user=%1:%2").arg(kUser, kPassword),
                                      "--realm=livekit-test",
                                      "--no-dtls",
                                      "--no-cli",
                                      "--allow-loopback-peers",
                                      "--fingerprint",
                                      "--cert=" + cert,
                                      "--pkey=" + key,
                                      "--userdb=" + _dir.filePath("turndb"),
                                      "--pidfile=" + _dir.filePath("turn.pid"),
                                      "--log-file=stdout",
                                      "--simple-log"});
        if (!_process.waitForStarted(5000)) return false;
        // Ready once it accepts connections on its TCP and TLS ports; the limit only ends a
        // hang (a server that never listens, or one that quits, is not ready).
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000 && _process.state() == QProcess::Running) {
            if (listens(3478) && listens(5349)) return true;
            _process.waitForReadyRead(100);
            log();
        }
        return false;
    }
    ~TestTurn() {
        if (_process.state() == QProcess::NotRunning) return;
        _process.terminate();
        if (!_process.waitForFinished(3000)) {
            _process.kill();
            _process.waitForFinished(2000);
        }
    }

    QString log() {
        _log += QString::fromUtf8(_process.readAll());
        return _log;
    }
    // The --ice-servers argument of the test server: one server with this URL and the user.
    static QString iceServers(const QString& url, const QString& password = kPassword) {
        const QJsonArray servers{
            QJsonObject{{"urls", QJsonArray{url}}, {"username", kUser}, {"credential", password}}};
        return QString::fromUtf8(QJsonDocument(servers).toJson(QJsonDocument::Compact));
    }

  private:
    static bool listens(quint16 port) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        const bool connected = probe.waitForConnected(500);
        probe.abort();
        return connected;
    }

    QTemporaryDir _dir;
    QProcess _process;
    QString _log;
};
