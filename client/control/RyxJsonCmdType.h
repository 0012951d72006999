#pragma once

// Number of a control command. Its wire name comes from RyxCmdAbstract::cmdString().
enum class RyxJsonCmdType : int {
    Unknown = -1, // a received name that is not in the name table
    Authorize = 0,
    Connection = 1,
    Stats = 2,
    GetStates = 3,
    GetUserData = 4,
    GetLastConnectionData = 5,
    LastConnection = 6, // has no wire name
    CreateAndroidTunnel = 7,
    GetServersList = 8,
    GetNews = 9,
    TapDriver = 10,
    PingServer = 11,
    SendServerData = 12,
    SendBugReport = 13,
    BugReportsStatusRequest = 15,
    SendSignUpRequest = 16,
    ClientInfo = 18,
    CdbList = 19,
    NodeInfo = 20,
    UpdateOperation = 21,
    GeoIp = 22,
    DataLocal = 23,
    NoCommand = 24, // a message without a "command" member
};
