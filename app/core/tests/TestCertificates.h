// A throw-away certificate authority and a server certificate for 127.0.0.1 signed by it, made at test time.
#pragma once

#include <QSslCertificate>
#include <QSslKey>

struct TestCertificates {
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey serverKey;

    static TestCertificates make();
};
