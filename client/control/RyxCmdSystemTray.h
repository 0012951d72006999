#pragma once

#include "RyxCmdServiceAbstract.h"

#include <QMetaEnum>

// The command "client info": the tray program and the desktop client tell each other,
// by way of the service, what to show and what happened. A service-side command: its
// payloads travel under "result" and incoming ones are handled whole.
class RyxCmdSystemTray : public RyxCmdServiceAbstract
{
    Q_OBJECT
public:
    // The key texts are the wire values of "action".
    enum RequestType : int {
        show_window = 0,
        setting = 1,
        statistic = 2,
        login = 3,
        dashboard = 4,
        client_started = 5,
        client_exited = 6,
        apllication_quit = 7,
        tray_application_running = 8,
        change_server = 9,
        select_cdb_mode = 10,
    };
    Q_ENUM(RequestType)

    enum CdbMode : int { cdb = 0, no_cdb = 1 };
    Q_ENUM(CdbMode)

    explicit RyxCmdSystemTray(QObject *parent = nullptr);

    void handle(const QJsonObject *payload) override;

    // Sends {"action": key} for one of the types without a value.
    void sendGuiCmd(RequestType type);
    void sendShowGui() { sendGuiCmd(show_window); }
    void sendShowSettingInterface() { sendGuiCmd(setting); }
    void sendShowStatisticInterface() { sendGuiCmd(statistic); }
    void sendShowLoginInterface() { sendGuiCmd(login); }
    void sendShowDashboardInterface() { sendGuiCmd(dashboard); }
    void clientStarted() { sendGuiCmd(client_started); }
    void clientExited() { sendGuiCmd(client_exited); }
    void apllicationQuitRequest() { sendGuiCmd(apllication_quit); }
    void trayApplicationStarted() { sendGuiCmd(tray_application_running); }
    void sendChangeServer(const QString &name, const QString &address);
    void sendSelectCdbMode(CdbMode mode);

signals:
    void showGui();
    void showSettingInterface();
    void showStatisticInterface();
    void showLoginInterface();
    void showDashboardInterface();
    void clientFound();
    void clientClosed();
    void quitRequest();
    void trayApplicationFound();
    void changeServer(QString a_serverName, QString a_serverAddress);
    void guiSelectCdbMode(RyxCmdSystemTray::CdbMode a_value);

private:
    static QMetaEnum s_requestTypes;
};

Q_DECLARE_METATYPE(RyxCmdSystemTray::CdbMode)
