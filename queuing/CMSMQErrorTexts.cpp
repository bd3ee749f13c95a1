#include "queuing/CMSMQErrorTexts.h"

#include <cstring>

#include "logging/CUtilityManager.h"

namespace {

struct ErrorText {
    uint32_t nCode;
    const char* szText;
};

// Warnings first, then errors, each in code order. Codes without a row give the unknown text.
const ErrorText kErrorTexts[] = {
    {0x400E0001, "0x400E0001L  One or more of the properties passed gave a warning, but the call completed."},
    {0x400E0002, "0x400E0002L  A property identifier passed is not valid."},
    {0x400E0003, "0x400E0003L  A property passed was ignored for this operation."},
    {0x400E0004, "0x400E0004L  A property passed is not supported and was ignored."},
    {0x400E0005, "0x400E0005L  A property was passed more than once; the later values were ignored."},
    {0x400E0006, "0x400E0006L  Asynchronous operation is currently pending."},
    {0x400E0009, "0x400E0009L  The queue was created, but the format name buffer given was too small to receive its format name."},
    {0xC00E0001, "0xC00E0001L Generic Error"},
    {0xC00E0002, "0xC00E0002L   One or more of the properties passed are not valid."},
    {0xC00E0003, "0xC00E0003L The queue is not registered in the DS."},
    {0xC00E0005, "0xC00E0005L   A queue with the same path name already exists."},
    {0xC00E0006, "0xC00E0006L   An invalid parameter passed to a function."},
    {0xC00E0007, "0xC00E0007L   An invalid handle passed to a function."},
    {0xC00E0008, "0xC00E0008L   The operation was cancelled before it could complete."},
    {0xC00E0009, "0xC00E0009L   Sharing violation: the queue is already open for exclusive receive."},
    {0xC00E000B, "0xC00E000BL   The Message Queues service is not available."},
    {0xC00E000D, "0xC00E000DL   The machine given could not be found."},
    {0xC00E0010, "0xC00E0010L   The sort order given to MQLocateBegin is not valid."},
    {0xC00E0011, "0xC00E0011L   The user is not a valid user."},
    {0xC00E0013, "0xC00E0013L   There is no connection with the site controller(s) of this site."},
    {0xC00E0014, " 0xC00E0014L   Illegal queue path name."},
    {0xC00E0018, " 0xC00E0018L    Illegal property value."},
    {0xC00E0019, "0xC00E0019L   The VARTYPE of a property value is not valid."},
    {0xC00E001A, "0xC00E001AL   A message property buffer given to MQReceiveMessage is too small; the message stays in the queue."},
    {0xC00E001B, "0xC00E001BL   The MQReceiveMessage timeout has expired."},
    {0xC00E001C, "0xC00E001CL   MQ_ACTION_PEEK_NEXT specified to MQReceiveMessage can not be used with the current cursor position."},
    {0xC00E001D, "0xC00E001DL  The message was removed by some other process."},
    {0xC00E001E, "0xC00E001EL  The given format name is invalid."},
    {0xC00E001F, "0xC00E001FL  The format name buffer given is too small to hold the format name."},
    {0xC00E0020, "0xC00E0020L  The operation asked for is not supported for the format name given."},
    {0xC00E0021, "0xC00E0021L  The security descriptor given is not a valid security descriptor."},
    {0xC00E0022, "0xC00E0022L  The buffer given for the sender identifier property is too small."},
    {0xC00E0023, "0xC00E0023L  The buffer given to MQGetQueueSecurity is too small."},
    {0xC00E0024, "0xC00E0024L  The server could not impersonate the client, so its security credentials could not be checked."},
    {0xC00E0025, "0xC00E0025L   Access is denied."},
    {0xC00E0026, "0xC00E0026L   The client does not hold the privileges that the operation needs."},
    {0xC00E0027, "0xC00E0027L   There are not enough resources to carry out the operation."},
    {0xC00E0028, "0xC00E0028L   The user buffer is too small to hold the information returned."},
    {0xC00E002A, "0xC00E002AL   A recoverable or journal message could not be stored; the message was not sent."},
    {0xC00E002B, "0xC00E002BL   The buffer given for the sender certificate property is too small."},
    {0xC00E002C, "0xC00E002CL   The user certificate is not valid."},
    {0xC00E002D, "0xC00E002DL   The internal certificate of the queue manager is corrupted."},
    {0xC00E002F, "0xC00E002FL   There is no internal certificate of the queue manager for the user."},
    {0xC00E0030, "0xC00E0030L   A cryptographic function failed."},
    {0xC00E0031, "0xC00E0031L   The personal certificate store is corrupted."},
    {0xC00E0033, "0xC00E0033L   This computer does not support encryption."},
    {0xC00E0035, "0xC00E0035L   The security context is not valid."},
    {0xC00E0036, "0xC00E0036L   The SID of the user could not be taken from the thread token."},
    {0xC00E0037, "0xC00E0037L   The account information of the user could not be obtained."},
    {0xC00E0038, "0xC00E0038L   The MQCOLUMNS parameter is not valid."},
    {0xC00E0039, "0xC00E0039L   A property identifier value is not valid."},
    {0xC00E003A, "0xC00E003AL   A relation value in the restriction is not valid."},
    {0xC00E003B, "0xC00E003BL   The size of a property buffer is not valid."},
    {0xC00E003C, "0xC00E003CL   A property identifier in the MQRESTRICTION is not valid."},
    {0xC00E003D, "0xC00E003DL   The MQQUEUEPROPS parameter is not valid: it is null or holds no properties."},
    {0xC00E003E, "0xC00E003EL   The property identifier is not allowed for this operation (for example PROPID_Q_INSTANCE\tin MQSetQueueProperties)."},
    {0xC00E003F, "0xC00E003FL   Not every property that the operation needs was passed."},
    {0xC00E0040, "0xC00E0040L   The computer object already exists."},
    {0xC00E0041, "0xC00E0041L   The MQQMPROPS parameter is not valid: it is null or holds no properties."},
    {0xC00E0042, "0xC00E0042L   The directory service is full."},
    {0xC00E0043, "0xC00E0043L   An internal error of the directory service occurred."},
    {0xC00E0044, "0xC00E0044L   The owner of the object is not valid."},
    {0xC00E0045, "0xC00E0045L   The access mode given is not supported."},
    {0xC00E0046, "0xC00E0046L   The result buffer given is too small."},
    {0xC00E0048, "0xC00E0048L   The connected network cannot be deleted while it is in use."},
    {0xC00E0049, "0xC00E0049L   The owner of the object did not respond."},
    {0xC00E004A, "0xC00E004AL   The owner of the object cannot be reached."},
    {0xC00E004B, "0xC00E004BL   An error occurred while reading from a queue on a remote computer."},
    {0xC00E004C, "0xC00E004CL   No connection to the distributed transaction coordinator could be made."},
    {0xC00E004E, "0xC00E004EL   The transaction could not be imported."},
    {0xC00E0050, "0xC00E0050L  Wrong transaction usage."},
    {0xC00E0051, "0xC00E0051L  The operations of the transaction came in the wrong order."},
    {0xC00E0055, "0xC00E0055L  The connector type property is missing; acknowledgements and secured messages need it."},
    {0xC00E0056, "0xC00E0056L  The queue manager was restarted; the queue handle is stale and should be closed."},
    {0xC00E0058, "0xC00E0058L  The transaction could not be enlisted."},
    {0xC00E005A, "0xC00E005AL  The queue was deleted; no more messages can be received with this handle, which should be closed."},
    {0xC00E005B, "0xC00E005BL  The context parameter is not valid."},
    {0xC00E005C, "0xC00E005CL  A property identifier in the MQSORTSET is not valid."},
    {0xC00E005D, "0xC00E005DL The passed label is too long."},
    {0xC00E005E, "0xC00E005EL The label buffer given is too small."},
    {0xC00E005F, "0xC00E005FL The list of directory servers in the registry is empty."},
    {0xC00E0060, "0xC00E0060L The directory database is in read-only mode."},
    {0xC00E0061, "0xC00E0061L The buffer given for the symmetric key is too small."},
    {0xC00E0062, "0xC00E0062L The buffer given for the signature property is too small."},
    {0xC00E0063, "0xC00E0063L The buffer given for the provider name property is too small."},
    {0xC00E0064, "0xC00E0064L The operation is not allowed on a foreign message queuing system."},
    {0xC00E0065, "0xC00E0065L Another directory server is being installed; writes to the database are not allowed now."},
    {0xC00E0066, "0xC00E0066L An independent client cannot serve dependent clients."},
    {0xC00E0067, "0xC00E0067L This server already serves as many dependent clients as it may."},
    {0xC00E0068, "0xC00E0068L A queue's file in the local queue store was corrupted and has been deleted."},
    {0xC00E0069, "0xC00E0069L The remote machine is not available."},
};

const char kUnknownErrorText[] = "UnKnown Error.";

}  // namespace

int32_t CMSMQErrorTexts::GetMSMQErrorText(int32_t nResult, char* szText) {
    if (g_pcUtilityManager == nullptr) return -1;
    if (szText == nullptr) return -1;
    const uint32_t nCode = static_cast<uint32_t>(nResult);
    for (const ErrorText& row : kErrorTexts) {
        if (row.nCode == nCode) {
            std::strcpy(szText, row.szText);
            return 1;
        }
    }
    std::strcpy(szText, kUnknownErrorText);
    return 1;
}
