#pragma once

#include "RyxServiceNativeAbstract.h"

// On Linux the service manager is reached by the client itself; nothing to do here.
class RyxServiceNativeLinux : public RyxServiceNativeAbstract
{
public:
    void restartService() override {}
    void checkInstallation() override {}
};
