// What a manager operation returns to the host: the return codes of the host
// header, one set for both back ends. The legacy libraries report statuses
// of their own (1 done, 300 to 303), which the report queues of the WebSocket
// back end reproduce; C_LegacyStatus turns them into codes where they come
// in.
#ifndef C_RESULTCODE_H
#define C_RESULTCODE_H

enum class C_ResultCode : int
{
    Ok = 0,
    Failed = 1,
    Timeout = 2,           // no answer within the time-out
    NoReport = 3,          // a wait ended without a report
    BufferTooSmall = 4,    // or missing
    AlreadyConnected = 5,
    NotInitialised = 6,
    ServerNotStarted = 7,  // the legacy server library
    ApplicationExists = 204
};

// The code as the exported function returns it.
constexpr int returnCode(C_ResultCode code)
{
    return static_cast<int>(code);
}

struct C_LegacyStatus
{
    // A status of a client operation: 1 Ok, 204 ApplicationExists, 300
    // BufferTooSmall, anything else Failed.
    static constexpr C_ResultCode convertClientReturnCode(int status)
    {
        switch (status)
        {
        case 1:
            return C_ResultCode::Ok;
        case 204:
            return C_ResultCode::ApplicationExists;
        case 300:
            return C_ResultCode::BufferTooSmall;
        default:
            return C_ResultCode::Failed;
        }
    }
    // A status of a server operation or wait: 1 Ok, 301 Timeout, 302
    // NoReport, 303 BufferTooSmall, anything else (300 too) Failed.
    static constexpr C_ResultCode convertServerReturnCode(int status)
    {
        switch (status)
        {
        case 1:
            return C_ResultCode::Ok;
        case 301:
            return C_ResultCode::Timeout;
        case 302:
            return C_ResultCode::NoReport;
        case 303:
            return C_ResultCode::BufferTooSmall;
        default:
            return C_ResultCode::Failed;
        }
    }
};

#endif
