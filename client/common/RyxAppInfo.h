#pragma once

#include <QString>

// The suite's identity, shared by the logger and the programs.
namespace RyxAppInfo {
inline QString productName() { return QStringLiteral("Tovmir"); }
inline QString version() { return QStringLiteral("8.0-16"); }
} // namespace RyxAppInfo
