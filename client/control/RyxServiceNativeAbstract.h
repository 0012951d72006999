#pragma once

// Platform part of the service client.
class RyxServiceNativeAbstract
{
public:
    virtual ~RyxServiceNativeAbstract() = default;

    virtual void restartService() = 0;
    virtual void checkInstallation() = 0;
    // Logs and runs restartService().
    virtual void init();
};
