#pragma once

#include <QApplication>

namespace dunap::host {

// The host's engine. An exception that escapes an event handler is handed to the application
// library's platform-error hook instead of ending the process.
class HostApplication : public QApplication {
    Q_OBJECT
  public:
    using ErrorReporter = void (*)(const char* error);

    HostApplication(int& argc, char** argv);

    void setErrorReporter(ErrorReporter reporter) { _reporter = reporter; }
    bool notify(QObject* receiver, QEvent* event) override;

  private:
    void report(const char* error);

    ErrorReporter _reporter = nullptr;
};

}  // namespace dunap::host
