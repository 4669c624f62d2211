#pragma once

#include <QCoroTask>
#include <QObject>
#include <optional>

#include "features/auth/data/captcha_response.h"

class AuthApi;
class CaptchaInputField;

// A page's captcha: loads one on request, and on success shows it and empties the answer.
// A failed load keeps the previous captcha and says nothing, unless that one was spent.
class CaptchaLoader : public QObject {
    Q_OBJECT
  public:
    CaptchaLoader(AuthApi& authApi, CaptchaInputField* field, QObject* parent = nullptr);

    void load();
    // The back-end takes a captcha with every check, right or wrong: the shown one is gone.
    // Empties the answer and loads another; until it arrives no captcha is sent.
    void renew();
    const std::optional<CaptchaResponse>& captcha() const { return _captcha; }
    std::optional<QString> captchaId() const;
    bool isLoading() const { return _loading; }

  signals:
    void changed();

  private:
    QCoro::Task<void> _load();
    void _refreshField();

    AuthApi& _authApi;
    CaptchaInputField* _field;
    std::optional<CaptchaResponse> _captcha;
    bool _loading = false;
    bool _spent = false;
    quint64 _requests = 0;  // loads started; only the latest one's reply is shown
};
