#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>
#include <cstdint>

namespace dunap::host {

// The window manager's close request for the main window while a modal dialog is up. Qt drops
// it then (the window is blocked), so the close button would do nothing; here it closes the
// open dialogs, top first, and then the window as a normal close does. A dialog that refuses
// to close (it asks the user something) keeps the window open. Without a modal dialog the
// request takes Qt's ordinary way. Does nothing off X11.
class X11CloseRequest : public QAbstractNativeEventFilter {
  public:
    explicit X11CloseRequest(QWidget* window);
    ~X11CloseRequest() override;
    X11CloseRequest(const X11CloseRequest&) = delete;
    X11CloseRequest& operator=(const X11CloseRequest&) = delete;

    bool isAvailable() const { return _deleteWindow != 0; }
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // What the request does while a dialog is up; the filter runs it from the event loop.
    static void closeOverModalDialogs(QWidget* window);

  private:
    QPointer<QWidget> _window;
    uint32_t _protocols = 0;
    uint32_t _deleteWindow = 0;
};

}  // namespace dunap::host
