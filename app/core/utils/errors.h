#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Base of the errors this application raises on purpose. `text()` is how the error reads
// in logs, crash records and on screens.
class DunapError : public std::exception {
  public:
    explicit DunapError(QString message) : _message(std::move(message)) {}
    const QString& message() const { return _message; }
    virtual QString text() const = 0;
    const char* what() const noexcept override;

  private:
    QString _message;
    mutable QByteArray _what;
};

// A plain failure with a message; it reads as "Exception: " + message.
class AppException : public DunapError {
  public:
    using DunapError::DunapError;
    QString text() const override { return QStringLiteral("Exception: ") + message(); }
};

// The text form of any error: `text()` for ours, `what()` for the rest.
QString errorText(const std::exception& error);
// The text form of the exception being handled; call only inside a catch block.
QString currentExceptionText();
