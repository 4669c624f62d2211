#pragma once

#include <QString>

#include "core/utils/errors.h"

// A failure answered by the back-end. Its text is the message alone, which the state holders
// keep as their error text.
class ApiErrorException : public DunapError {
  public:
    explicit ApiErrorException(QString message, int statusCode = 0)
        : DunapError(std::move(message)), _statusCode(statusCode) {}

    QString text() const override { return message(); }
    // The reply's status; 0 when the failure had none of its own.
    int statusCode() const { return _statusCode; }

    // The message from a reply body: its "message", else its "error", else `fallback`.
    static ApiErrorException fromPayload(const QByteArray& body, const QString& fallback,
                                         int statusCode = 0);

  private:
    int _statusCode;
};
