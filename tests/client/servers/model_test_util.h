#pragma once

// Shared fixtures of the server model tests.
#include "RyxServerInfo.h"

#include <QAbstractItemModelTester>
#include <QStringList>

namespace servers_test {

// A server named and addressed after its ping unless told otherwise.
inline RyxServerInfo server(int ping, const QString &name = QString(), const QString &location = QStringLiteral("DE"))
{
    const QString label = name.isEmpty() ? QStringLiteral("Europe.p%1").arg(ping) : name;
    RyxServerInfo record(location, label, QStringLiteral("192.0.2.%1").arg(qAbs(ping) % 250), 8443);
    record.setPing(ping);
    return record;
}

// Watches a model for the whole test and aborts on the first broken rule.
struct ModelTester : QAbstractItemModelTester {
    explicit ModelTester(QAbstractItemModel *model)
        : QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal)
    {
    }
};

} // namespace servers_test
