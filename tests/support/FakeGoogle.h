#pragma once

#include "FakeOAuthServer.h"
#include "HttpFake.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

/**
 * @brief Google for the real window, on 127.0.0.1: the sign-in (FakeOAuthServer), the Calendar API
 * (an HttpFake whose handler the test sets) and a "browser" that follows the sign-in page and its
 * redirect to the application with curl. The grant the application keeps in the session's keyring
 * is removed when this ends.
 */
class FakeGoogle
{
public:
    FakeGoogle();
    ~FakeGoogle();
    FakeGoogle(const FakeGoogle &) = delete;
    FakeGoogle &operator=(const FakeGoogle &) = delete;

    /** @brief Starts both servers and writes the browser script; false when one could not. */
    bool listen();
    /** @brief Points the application's Google client, endpoints and browser at the fakes. */
    void exportTo(QProcessEnvironment &environment) const;

    FakeOAuthServer oauth;
    HttpFake calendarApi;

private:
    QTemporaryDir m_dir;
    QString m_browser;
};
