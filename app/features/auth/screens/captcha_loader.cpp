#include "features/auth/screens/captcha_loader.h"

#include <QLineEdit>
#include <QPointer>

#include "core/utils/async.h"
#include "core/utils/attempt.h"
#include "features/auth/data/auth_api.h"
#include "features/auth/screens/captcha_input_field.h"

CaptchaLoader::CaptchaLoader(AuthApi& authApi, CaptchaInputField* field, QObject* parent)
    : QObject(parent), _authApi(authApi), _field(field) {
    connect(field, &CaptchaInputField::refreshRequested, this, &CaptchaLoader::load);
}

std::optional<QString> CaptchaLoader::captchaId() const {
    if (!_captcha || _spent) return std::nullopt;
    return _captcha->captchaId;
}

void CaptchaLoader::load() {
    startDetached(_load());
}

void CaptchaLoader::renew() {
    _spent = true;
    if (_field) _field->answerField()->clear();
    load();
}

QCoro::Task<void> CaptchaLoader::_load() {
    QPointer<CaptchaLoader> self(this);
    const quint64 request = ++_requests;
    _loading = true;
    _refreshField();
    // A failed load shows no message: the last picture stays unless spent, and the field
    // offers a new one.
    auto reply = co_await attempt(_authApi.getCaptcha());
    if (!self || !_field) co_return;  // the page is gone
    // A newer load is under way: this older reply would replace its picture and empty what
    // the user typed for it.
    if (request != _requests) co_return;
    _loading = false;
    if (reply) {
        _captcha = std::move(reply).value();
        _spent = false;
        _field->answerField()->clear();
    } else if (_spent) {
        _captcha.reset();  // a spent picture would only invite a wrong answer
    }
    _refreshField();
}

void CaptchaLoader::_refreshField() {
    if (!_field) return;
    _field->setCaptchaImage(_captcha ? std::optional<QString>(_captcha->captchaImage)
                                     : std::nullopt);
    _field->setLoading(_loading);
    emit changed();
}
