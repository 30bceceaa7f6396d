/*
 * Signs a user in through the browser with the OAuth authorization-code flow and PKCE, and renews
 * a sign-in silently from a refresh token. signIn() starts a loopback listener and a timeout,
 * keeps them in m_flow and opens the authorization page; the returned code then passes through
 * exchangeCode(), requestTokens() and fetchProfile(). A renewal skips the browser and joins at
 * requestTokens(). One shared promise travels along these steps and is completed by finish(),
 * directly or through fail(). Only one browser flow is held at a time, and m_flow is emptied
 * before its promise is answered, so that listener, timeout and cancellation do not answer it
 * twice.
 */
#include "GoogleSignInClient.h"

#include "AppLogger.h"
#include "BundleInfo.h"
#include "OAuthLoopbackReceiver.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTimer>

namespace {

// Qt aborts a reply once this long passes without any bytes moving. onAnswer() then sees an error
// and, unless a 4xx status had already arrived, reports it as Network.
constexpr int kTransferTimeoutMs = 30000;

QByteArray base64Url(const QByteArray &bytes)
{
    // The URL-safe alphabet without padding is the form PKCE prescribes for the challenge, and it
    // needs no further escaping in a query.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // Fills whole 32-bit words, so count must be a multiple of 4 or the last bytes stay
    // uninitialized; 64 gives 16 words and 32 gives 8. The system generator is the one suited to
    // secrets.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / int(sizeof(quint32)));
    return bytes;
}

// application/x-www-form-urlencoded, which is also how providers read a query: every reserved
// character is escaped, '+' above all (it would read as a space in an e-mail login hint).
QByteArray formEncode(const GoogleSignInClient::FormFields &fields)
{
    QByteArray encoded;
    for (const auto &[name, value] : fields) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return encoded;
}

QString config(const char *key)
{
    return BundleInfo::value(QLatin1String(key));
}

// The provider's own error code ("invalid_grant", ...) is safe to show and log; the body is not
// logged as a whole because a token endpoint could echo what it was sent.
QString providerError(const QByteArray &body, QNetworkReply *reply)
{
    // A body that is not JSON parses to an empty object, so the code is empty and the HTTP status
    // is used: an HTML page with status 503 gives "HTTP 503". Status 0 means that no HTTP answer
    // came, and then Qt's own error text is the only description.
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    const QString code = json.value(QStringLiteral("error")).toString();
    if (!code.isEmpty())
        return code;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status ? QStringLiteral("HTTP %1").arg(status) : reply->errorString();
}

} // namespace

// State of one browser sign-in, from opening the page until a code, an error, the timeout or a
// cancellation ends it. Handlers that find m_flow empty take the sign-in as already ended and
// return.
struct GoogleSignInClient::Flow
{
    // The flow ends inside signals of its listener and timer, so they are let go of later.
    struct Later
    {
        void operator()(QObject *object) const { object->deleteLater(); }
    };

    Promise promise;
    // Stays in this process until the token request; the browser is given only its hash.
    QString verifier;
    // Sent twice, in the authorization URL and in the token request. OAuth requires both to be
    // identical, so it is kept rather than rebuilt.
    QUrl redirectUri;
    std::unique_ptr<OAuthLoopbackReceiver, Later> receiver;
    std::unique_ptr<QTimer, Later> timeout;
};

QString GoogleSignInError::textKey() const
{
    switch (kind) {
    case Kind::NotConfigured:
        return QStringLiteral("google_sign_in_unavailable");
    case Kind::BrowserUnavailable:
        return QStringLiteral("google_sign_in_no_browser");
    case Kind::Declined:
        return QStringLiteral("google_sign_in_declined");
    case Kind::TimedOut:
        return QStringLiteral("google_sign_in_timed_out");
    case Kind::Network:
        return QStringLiteral("google_sign_in_unreachable");
    case Kind::Rejected:
        return QStringLiteral("google_sign_in_refused");
    // These two give an empty key, so a caller has to expect no text for them. As the switch has
    // no default label, the compiler can warn when a new kind is left out.
    case Kind::Cancelled:
    case Kind::NoPreviousSignIn:
        break;
    }
    return {};
}

const QStringList &GoogleSignInClient::basicScopes()
{
    static const QStringList scopes {QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile")};
    return scopes;
}

bool GoogleSignInClient::isConfigured()
{
    const QUrl authEndpoint(config("GoogleAuthEndpoint"));
    return BundleInfo::isConfigured(config("GoogleClientID")) && authEndpoint.isValid() && !authEndpoint.isEmpty();
}

GoogleSignInClient::GoogleSignInClient(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_opener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
}

GoogleSignInClient::~GoogleSignInClient()
{
    // A caller still waiting for the browser gets a proper Cancelled result. Merely destroying the
    // promise would leave it a cancelled future without any result to read.
    cancelFlow(QStringLiteral("The sign-in was abandoned."));
}

void GoogleSignInClient::setUrlOpener(UrlOpener opener)
{
    // An opener that returns false, or an empty one, makes signIn() end with BrowserUnavailable.
    m_opener = std::move(opener);
}

QFuture<GoogleSignInResult> GoogleSignInClient::signIn(const QStringList &additionalScopes, const QString &loginHint)
{
    // QPromise cannot be copied, but the callbacks of the later steps are stored in std::function,
    // which needs copyable captures; the shared pointer allows that.
    auto promise = std::make_shared<QPromise<GoogleSignInResult>>();
    promise->start();
    QFuture<GoogleSignInResult> future = promise->future();

    const QString clientId = config("GoogleClientID");
    const QUrl authEndpoint(config("GoogleAuthEndpoint"));
    if (!isConfigured()) {
        fail(promise, GoogleSignInError::Kind::NotConfigured, QStringLiteral("Google sign-in is not configured in this build."));
        return future;
    }
    // m_flow has room for one sign-in, so the earlier caller is answered with Cancelled now
    // instead of being left waiting.
    cancelFlow(QStringLiteral("A newer sign-in replaced this one."));

    auto flow = std::make_unique<Flow>();
    flow->promise = promise;
    // 64 random bytes encode to 86 characters, within the 43 to 128 that PKCE allows for a
    // verifier.
    flow->verifier = QString::fromLatin1(base64Url(randomBytes(64)));
    // The same value goes to the listener and into the authorization URL, which ties the browser's
    // answer to this request.
    const QString state = QString::fromLatin1(base64Url(randomBytes(32)));
    flow->receiver.reset(new OAuthLoopbackReceiver(state));
    // Listening comes before the redirect address is read, since that address has to name the port
    // really in use. On failure m_flow is not set yet, so only the promise needs an answer.
    if (!flow->receiver->listen()) {
        fail(promise, GoogleSignInError::Kind::Network, QStringLiteral("No local port is free for the sign-in answer."));
        return future;
    }
    flow->redirectUri = flow->receiver->redirectUri();

    QStringList scopes = basicScopes();
    // addScopes() passes scopes already granted, which usually overlap the basic ones. Passing
    // "email" and one calendar scope therefore yields four entries, not five.
    for (const QString &scope : additionalScopes) {
        if (!scopes.contains(scope))
            scopes << scope;
    }
    // The hash is taken over the encoded verifier text, not over the raw random bytes, because the
    // server repeats it on the code_verifier string it receives.
    const QByteArray challenge = base64Url(QCryptographicHash::hash(flow->verifier.toLatin1(), QCryptographicHash::Sha256));
    FormFields fields {
        {QStringLiteral("client_id"), clientId},
        {QStringLiteral("redirect_uri"), flow->redirectUri.toString()},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), scopes.join(QLatin1Char(' '))},
        {QStringLiteral("code_challenge"), QString::fromLatin1(challenge)},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("state"), state},
        // A refresh token is only handed out with offline access and a fresh consent.
        {QStringLiteral("access_type"), QStringLiteral("offline")},
        {QStringLiteral("prompt"), QStringLiteral("consent")},
        {QStringLiteral("include_granted_scopes"), QStringLiteral("true")},
    };
    if (!loginHint.isEmpty())
        fields.append({QStringLiteral("login_hint"), loginHint});
    QUrl authUrl = authEndpoint;
    // setQuery() replaces the whole query, so parameters of the configured endpoint are put back
    // in front: "a=1" becomes "a=1&client_id=...".
    const QString existingQuery = authEndpoint.query(QUrl::FullyEncoded);
    authUrl.setQuery((existingQuery.isEmpty() ? QString() : existingQuery + QLatin1Char('&')) + QString::fromLatin1(formEncode(fields)));

    connect(flow->receiver.get(), &OAuthLoopbackReceiver::codeReceived, this, &GoogleSignInClient::exchangeCode);
    connect(flow->receiver.get(), &OAuthLoopbackReceiver::failed, this,
            [this](OAuthLoopbackReceiver::Failure failure, const QString &detail) {
                if (!m_flow)
                    return;
                // The promise is copied out and the flow dropped before fail(). Completing a
                // promise can run the caller's code, which may start a new sign-in, and a reset
                // done afterwards would destroy that new flow.
                const Promise pending = m_flow->promise;
                m_flow.reset();
                switch (failure) {
                case OAuthLoopbackReceiver::Failure::ProviderError:
                    // "access_denied" is the OAuth code for a user who refused consent; other
                    // provider errors count as a rejection.
                    fail(pending, detail == QLatin1String("access_denied") ? GoogleSignInError::Kind::Declined
                                                                           : GoogleSignInError::Kind::Rejected,
                         detail);
                    break;
                case OAuthLoopbackReceiver::Failure::MissingCode:
                    fail(pending, GoogleSignInError::Kind::Rejected, detail);
                    break;
                }
            });
    flow->timeout.reset(new QTimer);
    flow->timeout->setSingleShot(true);
    connect(flow->timeout.get(), &QTimer::timeout, this, [this] {
        if (!m_flow)
            return;
        const Promise pending = m_flow->promise;
        m_flow.reset();
        fail(pending, GoogleSignInError::Kind::TimedOut, QStringLiteral("The browser sign-in was not completed in time."));
    });
    flow->timeout->start(m_browserTimeoutMs);
    // Has to happen before the browser is opened, because the handlers above ignore their signals
    // while m_flow is empty.
    m_flow = std::move(flow);

    if (!m_opener || !m_opener(authUrl)) {
        // Stops the listener and the timeout from reporting on a page that was not shown. The
        // local promise still allows the answer after the flow is gone.
        m_flow.reset();
        fail(promise, GoogleSignInError::Kind::BrowserUnavailable, QStringLiteral("The web browser could not be opened."));
    }
    return future;
}

QFuture<GoogleSignInResult> GoogleSignInClient::addScopes(const QStringList &scopes)
{
    if (!m_currentUser) {
        auto promise = std::make_shared<QPromise<GoogleSignInResult>>();
        promise->start();
        fail(promise, GoogleSignInError::Kind::NoPreviousSignIn, QStringLiteral("No Google account is signed in."));
        return promise->future();
    }
    // Runs a complete browser sign-in that asks for the old and the new scopes together. The
    // e-mail serves as login hint so that Google can offer the same account; without one the hint
    // is left out. The current user stays in place until the new answer arrives.
    return signIn(m_currentUser->grantedScopes + scopes, m_currentUser->email.value_or(QString()));
}

QFuture<GoogleSignInResult> GoogleSignInClient::restorePreviousSignIn(const QString &refreshToken)
{
    auto promise = std::make_shared<QPromise<GoogleSignInResult>>();
    promise->start();
    QFuture<GoogleSignInResult> future = promise->future();
    if (refreshToken.isEmpty()) {
        fail(promise, GoogleSignInError::Kind::NoPreviousSignIn, QStringLiteral("No stored Google sign-in."));
        return future;
    }
    // Only the client id is needed here, not the full isConfigured(), because a renewal opens no
    // authorization page.
    if (!BundleInfo::isConfigured(config("GoogleClientID"))) {
        fail(promise, GoogleSignInError::Kind::NotConfigured, QStringLiteral("Google sign-in is not configured in this build."));
        return future;
    }
    const FormFields form {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                           {QStringLiteral("refresh_token"), refreshToken}};
    // The old refresh token is also passed beside the form, so that requestTokens() can carry it
    // over when the answer brings no new one.
    requestTokens(form, [this, promise](const TokenReply &tokens) { fetchProfile(tokens, promise); }, promise, refreshToken);
    return future;
}

void GoogleSignInClient::signOut()
{
    cancelFlow(QStringLiteral("Signed out."));
    m_currentUser.reset();
}

void GoogleSignInClient::finish(const Promise &promise, GoogleSignInResult result)
{
    // Set before the promise completes, so a continuation that asks for the current user already
    // sees the new one. A failure leaves the previous user in place, for example after a declined
    // addScopes().
    if (result.user)
        m_currentUser = result.user;
    promise->addResult(std::move(result));
    promise->finish();
}

void GoogleSignInClient::fail(const Promise &promise, GoogleSignInError::Kind kind, const QString &message)
{
    finish(promise, GoogleSignInResult {std::nullopt, GoogleSignInError {kind, message}});
}

void GoogleSignInClient::cancelFlow(const QString &reason)
{
    if (!m_flow)
        return;
    const Promise pending = m_flow->promise;
    m_flow.reset();
    fail(pending, GoogleSignInError::Kind::Cancelled, reason);
}

void GoogleSignInClient::exchangeCode(const QString &code)
{
    // A code that arrives after the timeout or a cancellation finds no flow and is dropped, since
    // its promise has already been answered.
    if (!m_flow)
        return;
    const Promise promise = m_flow->promise;
    // Built before the reset below, which destroys the redirect address and the verifier it
    // copies.
    const FormFields form {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("redirect_uri"), m_flow->redirectUri.toString()},
                           {QStringLiteral("code_verifier"), m_flow->verifier}};
    // The listener has done its work; the flow's promise now belongs to the token exchange.
    m_flow.reset();
    // The last argument is empty because a code exchange has no older refresh token to fall back
    // on.
    requestTokens(form, [this, promise](const TokenReply &tokens) { fetchProfile(tokens, promise); }, promise, QString());
}

void GoogleSignInClient::requestTokens(const FormFields &form, std::function<void(const TokenReply &)> onTokens,
                                       const Promise &promise, const QString &previousRefreshToken)
{
    FormFields fields = form;
    fields.append({QStringLiteral("client_id"), config("GoogleClientID")});
    const QString secret = config("GoogleClientSecret");
    // The secret is optional; without a configured one the field is left out altogether instead of
    // being sent empty.
    if (BundleInfo::isConfigured(secret))
        fields.append({QStringLiteral("client_secret"), secret});

    QNetworkRequest request {QUrl(config("GoogleTokenEndpoint"))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(kTransferTimeoutMs);
    const QByteArray encoded = formEncode(fields);
    // Everything is captured by value, because the answer arrives after this function has
    // returned.
    onAnswer(m_network->post(request, encoded), promise, [this, promise, onTokens, previousRefreshToken](const QJsonObject &json) {
        TokenReply tokens;
        tokens.accessToken = json.value(QStringLiteral("access_token")).toString();
        // A refresh grant usually answers without a new refresh token: the old one stays valid.
        tokens.refreshToken = json.value(QStringLiteral("refresh_token")).toString();
        if (tokens.refreshToken.isEmpty())
            tokens.refreshToken = previousRefreshToken;
        // 3600 seconds also apply when the field is missing or not a JSON number. An answer at
        // 12:00:00 UTC with 3599 expires at 12:59:59.
        const int expiresIn = json.value(QStringLiteral("expires_in")).toInt(3600);
        tokens.expiry = QDateTime::currentDateTimeUtc().addSecs(expiresIn);
        // These are the scopes Google reports as granted, which can be fewer than requested.
        // "openid email" gives two entries; a missing field gives an empty list.
        tokens.scopes = json.value(QStringLiteral("scope")).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (tokens.accessToken.isEmpty()) {
            fail(promise, GoogleSignInError::Kind::Rejected, QStringLiteral("The token answer held no access token."));
            return;
        }
        onTokens(tokens);
    });
}

void GoogleSignInClient::fetchProfile(const TokenReply &tokens, const Promise &promise)
{
    QNetworkRequest request {QUrl(config("GoogleUserInfoEndpoint"))};
    request.setRawHeader("Authorization", "Bearer " + tokens.accessToken.toUtf8());
    request.setTransferTimeout(kTransferTimeoutMs);
    onAnswer(m_network->get(request), promise, [this, promise, tokens](const QJsonObject &profile) {
        GoogleUser user;
        user.userID = profile.value(QStringLiteral("sub")).toString();
        // "sub" is OpenID Connect's stable account id. Without it the tokens could not be tied to
        // an account, so the sign-in fails although they were issued.
        if (user.userID.isEmpty()) {
            fail(promise, GoogleSignInError::Kind::Rejected, QStringLiteral("The account answer held no user id."));
            return;
        }
        // Missing and empty values both become nullopt, so an absent name or e-mail is not passed
        // on as a present but empty one.
        const auto optionalText = [&profile](const char *key) -> std::optional<QString> {
            const QString value = profile.value(QLatin1String(key)).toString();
            return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
        };
        user.email = optionalText("email");
        user.name = optionalText("name");
        user.accessToken = tokens.accessToken;
        user.accessTokenExpiry = tokens.expiry;
        user.refreshToken = tokens.refreshToken;
        user.grantedScopes = tokens.scopes;
        finish(promise, GoogleSignInResult {std::move(user), {}});
    });
}

void GoogleSignInClient::onAnswer(QNetworkReply *reply, const Promise &promise, std::function<void(const QJsonObject &)> onJson)
{
    // With this as context, the handler no longer runs once the client is destroyed.
    connect(reply, &QNetworkReply::finished, this, [this, reply, promise, onJson] {
        // The handler runs inside the reply's own signal, so deletion waits for the event loop and
        // the reply can still be read below.
        reply->deleteLater();
        const QByteArray data = reply->readAll();
        if (reply->error() != QNetworkReply::NoError) {
            // A server error or "too many requests" is Google's trouble for now, not a refusal of
            // the grant: like an unreachable endpoint it is worth trying again later.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Status 400 with "invalid_grant" is Rejected, while 429, 503 and 0 (no HTTP answer)
            // are Network. AuthenticationManager retries a renewal only for Network, so this
            // choice decides whether the account is kept or needs a new sign-in.
            const bool refused = status >= 400 && status < 500 && status != 429;
            fail(promise, refused ? GoogleSignInError::Kind::Rejected : GoogleSignInError::Kind::Network,
                 providerError(data, reply));
            return;
        }
        // A successful answer that is not a JSON object arrives as an empty object, so each onJson
        // callback has to check for the fields it cannot do without.
        onJson(QJsonDocument::fromJson(data).object());
    });
}
