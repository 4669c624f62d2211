#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "features/auth/data/auth_tokens_response.h"
#include "features/auth/data/captcha_response.h"
#include "features/auth/data/forgot_password_response.h"
#include "features/auth/data/send_otp_response.h"

class ApiClient;

// The REST client of the sign-in flows. Keeps no state; values are sent as given.
class AuthApi {
  public:
    explicit AuthApi(ApiClient& api) : _api(api) {}

    QCoro::Task<CaptchaResponse> getCaptcha();
    QCoro::Task<AuthTokensResponse> login(QString identity, QString password,
                                          std::optional<QString> captchaId, QString captchaAnswer);
    // `purpose` is "Login" or "Registration".
    QCoro::Task<SendOtpResponse> sendOtp(QString phoneNumber, QString purpose,
                                         std::optional<QString> captchaId, QString captchaAnswer);
    QCoro::Task<AuthTokensResponse> loginWithOtp(QString phoneNumber, QString code);
    QCoro::Task<AuthTokensResponse> register_(QString phoneNumber, QString code, QString username,
                                              QString email, QString password);
    QCoro::Task<ForgotPasswordResponse> requestPasswordReset(QString phoneNumber,
                                                             std::optional<QString> captchaId,
                                                             QString captchaAnswer);
    QCoro::Task<AuthTokensResponse> resetPassword(QString phoneNumber, QString code,
                                                  QString newPassword);
    // Revokes the refresh token of a session already signed out here, with the access token
    // taken before it was cleared; never fails and stores nothing.
    QCoro::Task<void> logout(QString refreshToken, QString accessToken);

  private:
    QCoro::Task<AuthTokensResponse> _signIn(QString path, OrderedJson body);

    ApiClient& _api;
};
