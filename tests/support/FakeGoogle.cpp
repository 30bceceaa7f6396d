/*
 * Stands in for Google in tests: listen() starts the two servers and writes a shell script that
 * plays the browser, then exportTo() puts their addresses and the script's path into the
 * application's environment. The ports and the path are known only once listen() has returned
 * true, so exportTo() has to come after it.
 */
#include "FakeGoogle.h"

#include "TestSupport.h"

#include <QFile>

FakeGoogle::FakeGoogle() = default;

FakeGoogle::~FakeGoogle()
{
    TestSupport::run(QStringLiteral("secret-tool"), {QStringLiteral("clear"), QStringLiteral("server"), QStringLiteral("com.quilm.app")});
}

bool FakeGoogle::listen()
{
    if (!m_dir.isValid() || !oauth.listen() || !calendarApi.listen())
        return false;
    m_browser = m_dir.filePath(QStringLiteral("browser"));
    QFile script(m_browser);
    // With -L, curl follows the 302 from the sign-in page to the application's redirect address,
    // which completes the browser's part.
    if (!script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\nexec curl -s -L -o /dev/null --max-time 60 \"$1\"\n") < 0)
        return false;
    script.close();
    return QFile::setPermissions(m_browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void FakeGoogle::exportTo(QProcessEnvironment &env) const
{
    env.insert(QStringLiteral("QUILM_GOOGLECLIENTID"), QString::fromLatin1(FakeOAuthServer::clientId));
    env.insert(QStringLiteral("QUILM_GOOGLECLIENTSECRET"), QStringLiteral("test-secret"));
    env.insert(QStringLiteral("QUILM_GOOGLEAUTHENDPOINT"), oauth.url(QStringLiteral("/authorize")).toString());
    env.insert(QStringLiteral("QUILM_GOOGLETOKENENDPOINT"), oauth.url(QStringLiteral("/token")).toString());
    env.insert(QStringLiteral("QUILM_GOOGLEUSERINFOENDPOINT"), oauth.url(QStringLiteral("/userinfo")).toString());
    env.insert(QStringLiteral("QUILM_GOOGLECALENDARAPI"), calendarApi.baseUrl() + QStringLiteral("/calendar/v3"));
    env.insert(QStringLiteral("DEFAULT_BROWSER"), m_browser);
}
