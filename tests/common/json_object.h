#pragma once

// A JSON object written inline in a test; a fixture that is not an object fails the test.
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace ryx_test {

inline QJsonObject parseObject(const char *json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    EXPECT_TRUE(document.isObject()) << json;
    return document.object();
}

} // namespace ryx_test
