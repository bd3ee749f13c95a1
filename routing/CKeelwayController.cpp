#include "routing/CKeelwayController.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "compression/CCompressor.h"
#include "compression/CCompressorToThreadMapper.h"
#include "drainers/CDrainer.h"
#include "drainers/CInstanceStatistics.h"
#include "drainers/CMsg2Process.h"
#include "drainers/CSendItemAccounting.h"
#include "drainers/CQSendMessageProcessor.h"
#include "logging/CUtilityManager.h"
#include "platform/Thread.h"
#include "queuing/CMSMQInfoManagerTS.h"
#include "queuing/CSpecificMSMQWrapper.h"
#include "queuing/MSMQQueueInfo.h"
#include "routing/CEntityInfoManagerTS.h"
#include "routing/CRecoveryInstanceInfo.h"
#include "routing/CRecoveryInstanceManagerTS.h"
#include "routing/FixedText.h"
#include "statistics/CStatisticsThread.h"

using routing_text::CopyFixedText;
using routing_text::StripBlanks;

CKeelwayController* g_pcKeelwayController = nullptr;

namespace {

const char* const kClassName = "CKeelwayController";
constexpr size_t kMaxKeyLength = 15;

std::string CutKey(const std::string& key) { return key.substr(0, kMaxKeyLength); }

// The entries in use: as many as the count says, never more than the record holds.
int EntriesInUse(const ChannelInitInfo& stInitInfo) {
    return std::clamp<int32_t>(stInitInfo.m_nKeelwayCount, 0, KEELWAY_MAX_INSTANCES);
}

}  // namespace

CKeelwayController::CKeelwayController() {
    if (g_pcUtilityManager == nullptr) return;
    m_pQSendMessageProcessor = std::make_unique<CQSendMessageProcessor>();
    m_pMSMQInfoManager = std::make_unique<CMSMQInfoManagerTS>();
    m_pEntityInfoManager = std::make_unique<CEntityInfoManagerTS>();
    m_pRecoveryInstanceManager = std::make_unique<CRecoveryInstanceManagerTS>();
    m_pCompressorToThreadMapper = std::make_unique<CCompressorToThreadMapper>();
}

CKeelwayController::~CKeelwayController() {
    if (m_pStatisticsThread) m_pStatisticsThread->Stop();
    // The keys point into the instances, which go below.
    m_pszDefaultSendKey.store("");
    m_pszNonTransSendKey.store("");
    // The send threads go first: an item still in hand may look its queue up and compress.
    m_pQSendMessageProcessor.reset();
    m_pStatisticsThread.reset();
    if (m_pItemAccounting) CSendItemAccounting::SetTiming(false);
    m_pItemAccounting.reset();
    m_pMSMQInfoManager.reset();
    m_pEntityInfoManager.reset();
    m_pRecoveryInstanceManager.reset();
    m_pCompressorToThreadMapper.reset();
    m_pDefaultRecoveryInstance = nullptr;
    m_pNonTransRecoveryInstance = nullptr;
}

// ---- Build, start and stop ------------------------------------------------------------------

int16_t CKeelwayController::InitializeKeelway(const ChannelInitInfo& stInitInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "InitializeKeelway");
    if (g_pcUtilityManager->SetStartupTime(&stInitInfo.m_nStartupTime) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "SetStartupTime Failed.");
        return -1;
    }
    if (g_pcUtilityManager->SetErrorLogFileName(stInitInfo.m_szLogFileName) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "SetErrorLogFileName Failed.");
        return -1;
    }
    if (InitializeSendThreadCount(stInitInfo.m_nSendThreadCount) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "InitializeSendThreadCount Failed.");
        return -1;
    }
    if (BuildMSMQAndRecoveryFramework(stInitInfo) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "BuildMSMQAndRecoveryFramework Failed.");
        return -1;
    }
    if (CreateQSendMessageProcessor() == -1) {
        CUtilityManager::Report(rec, -10000, -499, "CreateQSendMessageProcessor Failed.");
        return -1;
    }
    if (BuildCompressorFramework(static_cast<int32_t>(stInitInfo.m_nCompressionTechnique)) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "BuildCompressorFramework Failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::InitializeSendThreadCount(int16_t nSendThreadCount) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "InitializeSendThreadCount");
    if (!m_pQSendMessageProcessor) {
        CUtilityManager::Report(rec, -9950, -499, "QSendMessageProcessor Null.");
        return -1;
    }
    if (m_pQSendMessageProcessor->InitialiseDataMembers(static_cast<uint16_t>(nSendThreadCount)) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "InitialiseDataMembers Failed.");
        return -1;
    }
    m_nSendThreadCount = nSendThreadCount;
    return 0;
}

int16_t CKeelwayController::BuildMSMQAndRecoveryFramework(const ChannelInitInfo& stInitInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "BuildMSMQAndRecoveryFramework");
    if (BuildMSMQFramework(stInitInfo) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "BuildMSMQFramework failed.");
        return -1;
    }
    if (BuildRecoveryFramework(stInitInfo) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "BuildRecoveryFramework failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::BuildMSMQFramework(const ChannelInitInfo& stInitInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "BuildMSMQFramework");
    const int nEntries = EntriesInUse(stInitInfo);
    for (int i = 0; i < nEntries; ++i) {
        const KeelwayInfo& stEntry = stInitInfo.m_stKeelwayInfo[i];
        if (stEntry.m_szQueuePath[0] == '\0') continue;  // an instance without a queue

        MSMQQueueInfo stQueueInfo;
        std::string strKey;
        GetRecoverySendKey(stEntry.m_nRecoveryID, strKey);
        CopyFixedText(stQueueInfo.m_szQKey, sizeof(stQueueInfo.m_szQKey), strKey.c_str(),
                      strKey.size() + 1);
        CopyFixedText(stQueueInfo.m_szQPath, sizeof(stQueueInfo.m_szQPath), stEntry.m_szQueuePath,
                      sizeof(stEntry.m_szQueuePath));
        stQueueInfo.m_nQOpenReason = MSMQQueueInfo::kOpenForSend;

        if (AddMSMQInfo(stQueueInfo) == -1) {
            CUtilityManager::Report(rec, -10000, -499, "AddMSMQInfo failed");
            return -1;
        }
    }
    return 0;
}

int16_t CKeelwayController::AddMSMQInfo(const MSMQQueueInfo& stQueueInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "AddMSMQInfo");
    if (!m_pMSMQInfoManager) {
        CUtilityManager::Report(rec, -9950, -499, "MSMQInfoManagerTS Null.");
        return -1;
    }
    if (m_pMSMQInfoManager->MapQKeyToQueueInfo(stQueueInfo) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "MapQKeyToQueueInfo Failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::BuildRecoveryFramework(const ChannelInitInfo& stInitInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "BuildRecoveryFramework");
    const int nEntries = EntriesInUse(stInitInfo);
    for (int i = 0; i < nEntries; ++i) {
        const KeelwayInfo& stEntry = stInitInfo.m_stKeelwayInfo[i];
        KeelwayInfo stCopy;
        std::memset(&stCopy, 0, sizeof(stCopy));
        CopyFixedText(stCopy.m_szKeelwayText, sizeof(stCopy.m_szKeelwayText), stEntry.m_szKeelwayText,
                      sizeof(stEntry.m_szKeelwayText));
        CopyFixedText(stCopy.m_szQueuePath, sizeof(stCopy.m_szQueuePath), stEntry.m_szQueuePath,
                      sizeof(stEntry.m_szQueuePath));
        stCopy.m_nRecoveryID = stEntry.m_nRecoveryID;
        stCopy.m_nSpare = stEntry.m_nSpare;
        stCopy.m_nTransactionKind = stEntry.m_nTransactionKind;

        if (stEntry.m_nTransactionKind == KEELWAY_TRANSACTIONAL) {
            stCopy.m_nDefault = 1;
            if (AddRecoveryInstanceDetails(stCopy) == -1) {
                CUtilityManager::Report(rec, -10000, -499, "AddRecoveryInstanceDetails failed");
                return -1;
            }
        } else if (stEntry.m_nTransactionKind == KEELWAY_NON_TRANSACTIONAL) {
            stCopy.m_nDefault = 1;
            if (AddNonTransRecoveryInstanceDetails(stCopy) == -1) {
                CUtilityManager::Report(rec, -10000, -499, "AddNonTransRecoveryInstanceDetails failed");
                return -1;
            }
        }
        // Any other kind: a queue, but no recovery instance.
    }
    return 0;
}

int16_t CKeelwayController::AddRecoveryInstanceDetails(const KeelwayInfo& stKeelwayInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "AddRecoveryInstanceDetails");
    if (!m_pRecoveryInstanceManager) {
        CUtilityManager::Report(rec, -9950, -499, "RecoveryInstanceManager null");
        return -1;
    }
    if (m_pRecoveryInstanceManager->AddRecoveryDetails(stKeelwayInfo, m_pDefaultRecoveryInstance) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "AddRecoveryDetails Failed.");
        return -1;
    }
    m_vInstances.push_back(m_pDefaultRecoveryInstance);
    return 0;
}

int16_t CKeelwayController::AddNonTransRecoveryInstanceDetails(const KeelwayInfo& stKeelwayInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "AddNonTransRecoveryInstanceDetails");
    if (!m_pRecoveryInstanceManager) {
        CUtilityManager::Report(rec, -9950, -499,
                                "RecoveryInstanceManager null(AddNonTransRecoveryInstanceDetails)");
        return -1;
    }
    if (m_pRecoveryInstanceManager->AddRecoveryDetails(stKeelwayInfo, m_pNonTransRecoveryInstance) == -1) {
        CUtilityManager::Report(rec, -10000, -499,
                                "AddRecoveryDetails Failed(AddNonTransRecoveryInstanceDetails).");
        return -1;
    }
    m_vInstances.push_back(m_pNonTransRecoveryInstance);
    return 0;
}

int16_t CKeelwayController::CreateQSendMessageProcessor() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "CreateQSendMessageProcessor");
    if (!m_pQSendMessageProcessor) {
        CUtilityManager::Report(rec, -9950, -499, "QSendMessageProcessor Null.");
        return -1;
    }
    if (m_pQSendMessageProcessor->CreateProcessorFramework(keelway::platform::Thread::kPriorityNormal)
            .nStatus == -1) {
        CUtilityManager::Report(rec, -10000, -499, "CreateProcessorFramework Failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::StartQSendMessageProcessor() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "StartQSendMessageProcessor");
    if (!m_pQSendMessageProcessor) {
        CUtilityManager::Report(rec, -9950, -499, "QSendMessageProcessor NULL.");
        return -1;
    }
    if (m_pQSendMessageProcessor->StartProcessorFramework().nStatus == -1) {
        CUtilityManager::Report(rec, -10000, -499, "StartProcessorFramework Failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::StopQSendMessageProcessor() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "StopQSendMessageProcessor");
    if (!m_pQSendMessageProcessor) {
        CUtilityManager::Report(rec, -9950, -499, "QSendMessageProcessor Null.");
        return -1;
    }
    if (m_pQSendMessageProcessor->StopProcessorFramework().nStatus == -1) {
        CUtilityManager::Report(rec, -10000, -499, "StopProcessorFramework Failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::StartKeelway() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "StartKeelway");
    if (StartQSendMessageProcessor() == -1) {
        CUtilityManager::Report(rec, -10000, -499, "StartQSendMessageProcessor failed.");
        return -1;
    }
    StartStatistics();
    return 0;
}

void CKeelwayController::StartStatistics() {
    const uint32_t nIntervalMs = CStatisticsThread::IntervalFromEnvironment();
    if (nIntervalMs == 0 || m_pStatisticsThread) return;
    m_pItemAccounting = std::make_unique<CSendItemAccounting>();
    CSendItemAccounting::SetTiming(true);
    CStatisticsCollector cCollector;
    for (CRecoveryInstanceInfo* pInstance : m_vInstances) {
        CStatisticsCollector::Source cSource;
        cSource.pStatistics = &pInstance->Statistics();
        pInstance->GetSendMessageDrainer(cSource.pDrainer);
        if (cSource.pDrainer != nullptr) cSource.pDrainer->SetStoreObserver(m_pItemAccounting.get());
        if (m_pMSMQInfoManager) m_pMSMQInfoManager->GetQueueInfoFromQKey(pInstance->GetSendKey(), cSource.pQueue);
        cSource.strQueue = pInstance->GetKeelwayInfo().m_szQueuePath;
        cCollector.Add(cSource);
    }
    m_pStatisticsThread = std::make_unique<CStatisticsThread>(std::move(cCollector), nIntervalMs);
    if (!m_pStatisticsThread->Start()) {
        ErrorInfo rec(kClassName, "StartStatistics");
        CUtilityManager::Report(rec, -10000, -497, "Statistics thread not started.");
        m_pStatisticsThread.reset();
    }
}

int16_t CKeelwayController::StopKeelway() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "StopKeelway");
    // Only the send threads end here: while they finish their stores they still need the
    // queues and the compressors, which go with the controller.
    if (StopQSendMessageProcessor() == -1) {
        CUtilityManager::Report(rec, -10000, -499, "StopQSendMessageProcessor Failed.");
        return -1;
    }
    // The last snapshot holds what the send threads did to the end.
    if (m_pStatisticsThread) m_pStatisticsThread->Stop();
    return 0;
}

int16_t CKeelwayController::GetNextQSendMessageDrainer(CDrainer*& pDrainer) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "GetNextQSendMessageDrainer");
    if (!m_pQSendMessageProcessor) {
        CUtilityManager::Report(rec, -9950, -499, "QSendMessageProcessor Null.");
        return -1;
    }
    pDrainer = m_pQSendMessageProcessor->GetStore2PostMessage();
    if (pDrainer == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "GetStore2PostMessage Failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::BuildCompressorFramework(int32_t nCompressionTechnique) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "BuildCompressorFramework");
    if (!m_pCompressorToThreadMapper) {
        CUtilityManager::Report(rec, -9950, -499, "CompressorToThreadMapper Null.");
        return -1;
    }
    // One pass over the pool: the round robin visits every drainer once in that many calls,
    // wherever its cursor stands. A thread that gets no compressor here could send nothing.
    int nUnserved = 0;
    for (int i = 0; i < m_nSendThreadCount; ++i) {
        CDrainer* pDrainer = nullptr;
        if (GetNextQSendMessageDrainer(pDrainer) == -1) {
            CUtilityManager::Report(rec, -9950, -499, "GetNextQSendMessageDrainer Failed.");
            ++nUnserved;
            continue;
        }
        const uint32_t nThreadID = pDrainer->GetThreadID();
        if (nThreadID == 0) {
            CUtilityManager::Report(rec, -10000, -499, "Invalid ThreadID.");
            ++nUnserved;
            continue;
        }
        CCompressor* pHeld = nullptr;
        if (m_pCompressorToThreadMapper->GetMapperInfo(nThreadID, pHeld) == 1) continue;
        if (CreateAndAddCompressor(nCompressionTechnique, nThreadID) == -1) {
            CUtilityManager::Report(rec, -10000, -499, "CreateAndAddCompressor Failed.");
            ++nUnserved;
        }
    }
    if (nUnserved > 0) {
        char szMessage[96];
        std::snprintf(szMessage, sizeof(szMessage), "Send threads without compressor : %d", nUnserved);
        CUtilityManager::Report(rec, -10000, -499, szMessage);
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::CreateAndAddCompressor(int32_t nCompressionTechnique, uint32_t nThreadID) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "CreateAndAddCompressor");
    if (nThreadID == 0) {
        CUtilityManager::Report(rec, -10000, -498);
        return -1;
    }
    auto pCompressor = std::make_unique<CCompressor>();
    if (pCompressor->InitialiseCompressor(static_cast<uint32_t>(nCompressionTechnique)) == -1) {
        CUtilityManager::Report(rec, -9996, -499, "Init compressor.");
        return -1;
    }
    if (AddCompressor2ThreadMapping(nThreadID, pCompressor.get()) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "AddCompressor2ThreadMapping Failed.");
        return -1;
    }
    pCompressor.release();  // the mapper owns it now
    return 0;
}

int16_t CKeelwayController::AddCompressor2ThreadMapping(uint32_t nThreadID, CCompressor* pCompressor) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "AddCompressor2ThreadMapping");
    if (pCompressor == nullptr) {
        CUtilityManager::Report(rec, -9950, -498, "Compressor null");
        return -1;
    }
    if (nThreadID == 0) {
        CUtilityManager::Report(rec, -9986, -498, "Invalid ThreadId.");
        return -1;
    }
    if (!m_pCompressorToThreadMapper) {
        CUtilityManager::Report(rec, -9950, -499, "CompressorToThread Mapper obj null");
        return -1;
    }
    if (m_pCompressorToThreadMapper->AddToMapper(nThreadID, pCompressor) == -1) {
        CUtilityManager::Report(rec, -10000, -498, "AddToMapper Failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::GetRecoverySendKey(int16_t nRecoveryID, std::string& strKey) {
    char szKey[kMaxKeyLength + 1];
    routing_text::FormatSendKey(nRecoveryID, szKey, sizeof(szKey));
    strKey = szKey;
    return 0;
}

// ---- Send routes ----------------------------------------------------------------------------

int16_t CKeelwayController::PlaceInStore(CDrainer* pDrainer, const char* szKey,
                                         QMessage&& cMessage, CInstanceStatistics* pStatistics) {
    const uint32_t nBytes = cMessage.m_cPayload.GetLength();
    // A spare of the send thread's is filled again, in its own payload bytes when they are room
    // enough; bytes too few are freed here, on the thread that allocates the next ones, instead
    // of on the send thread.
    auto* pItem = static_cast<CMsg2Process*>(pDrainer->TakeSpare());
    if (pItem != nullptr) {
        pItem->m_cMessage.Refill(std::move(cMessage));
    } else {
        pItem = new CMsg2Process(std::move(cMessage));
    }
    pItem->m_nMsgCode = kMsgCodeQueueSend;
    pItem->SetQKey(szKey);
    CSendItemAccounting::OnPlaced(*pItem, pStatistics, nBytes);
    if (pDrainer->AddToStore(pItem).nStatus == -1) {
        CSendItemAccounting::OnDropped(*pItem, CInstanceStatistics::kSendFailed);
        delete pItem;
        return -1;
    }
    return 0;  // the store owns the item now
}

int16_t CKeelwayController::SendToSpecificKeelway(int16_t nRecoveryID, QMessage&& cMessage) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "SendToSpecificKeelway");
    if (nRecoveryID <= 0) {
        CUtilityManager::Report(rec, -10000, -499, "RecoveryID Invalid.");
        return -1;
    }
    if (!m_pRecoveryInstanceManager) {
        CUtilityManager::Report(rec, -10000, -499, "RecoveryInstanceManager Null.");
        return -1;
    }
    CRecoveryInstanceInfo* pInstance = nullptr;
    if (m_pRecoveryInstanceManager->GetRecoveryInstanceInfo(nRecoveryID, pInstance) == -1 ||
        pInstance == nullptr) {
        CUtilityManager::Report(rec, -10000, -499, "GetRecoveryInstanceInfo Failed.");
        return -1;
    }
    CDrainer* pDrainer = nullptr;
    if (pInstance->GetSendMessageDrainer(pDrainer) == -1 || pDrainer == nullptr) {
        CUtilityManager::Report(rec, -10000, -499, "GetSendMessageDrainer Failed.");
        return -1;
    }
    // The instance registered under the ID formatted its key from that same ID.
    if (PlaceInStore(pDrainer, pInstance->GetSendKey(), std::move(cMessage), &pInstance->Statistics()) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "AddToStore Failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::SendToDefaultKeelway(QMessage&& cMessage) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "SendToDefaultKeelway");
    if (m_pDefaultRecoveryInstance == nullptr) {
        CUtilityManager::Report(rec, -10000, -499, "DefaultRecoveryInstance Null.");
        return -1;
    }
    CDrainer* pDrainer = nullptr;
    if (m_pDefaultRecoveryInstance->GetSendMessageDrainer(pDrainer) == -1 || pDrainer == nullptr) {
        CUtilityManager::Report(rec, -10000, -499, "GetSendMessageDrainer Failed.");
        return -1;
    }
    if (PlaceInStore(pDrainer, m_pszDefaultSendKey.load(std::memory_order_acquire), std::move(cMessage),
                     &m_pDefaultRecoveryInstance->Statistics()) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "AddToStore Failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::SendToNonTransKeelway(QMessage&& cMessage) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "SendToNonTransKeelway");
    if (m_pNonTransRecoveryInstance == nullptr) {
        CUtilityManager::Report(rec, -10000, -499, "NonTransRecoveryInstance Null.");
        return -1;
    }
    CDrainer* pDrainer = nullptr;
    if (m_pNonTransRecoveryInstance->GetSendMessageDrainer(pDrainer) == -1 || pDrainer == nullptr) {
        CUtilityManager::Report(rec, -10000, -499, "GetSendMessageDrainer Failed(NonTransRecovery).");
        return -1;
    }
    if (PlaceInStore(pDrainer, m_pszNonTransSendKey.load(std::memory_order_acquire), std::move(cMessage),
                     &m_pNonTransRecoveryInstance->Statistics()) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "AddToStore Failed(NonTransRecovery).");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::SendToAppropiateRecovey(const std::string& strEntityCode,
                                                    QMessage&& cMessage) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "SendToAppropiateRecovey");
    if (!m_pEntityInfoManager) {
        CUtilityManager::Report(rec, -9950, -499, "EntityInfoManager Null.");
        return -1;
    }
    const std::string strKey = StripBlanks(strEntityCode);
    if (strKey.empty()) {
        CUtilityManager::Report(rec, -10000, -499, "EntityCode Empty.");
        return -1;
    }
    int16_t nRecoveryID = 0;
    if (m_pEntityInfoManager->GetRecoverykeyFromEntityId(strKey, nRecoveryID) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "GetRecoveryIDFromEntityCode Failed.");
        return -1;
    }
    if (SendToSpecificKeelway(nRecoveryID, std::move(cMessage)) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "SendToSpecificKeelway Failed.");
        return -1;
    }
    return 0;
}

std::string CKeelwayController::GetDefaultSendKey() {
    return m_pszDefaultSendKey.load(std::memory_order_acquire);
}

std::string CKeelwayController::GetNonTransSendKey() {
    return m_pszNonTransSendKey.load(std::memory_order_acquire);
}

// ---- State changes --------------------------------------------------------------------------

int16_t CKeelwayController::SetKeelwayState(int16_t nRecoveryID, int32_t nState) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "SetKeelwayState.");
    switch (nState) {
        case KEELWAY_STATE_NO_CHANGE:
            break;
        case KEELWAY_STATE_OPEN:
            if (OpenSpecificWriteMSMQ(nRecoveryID) == -1) {
                CUtilityManager::Report(rec, -10000, -499, "OpenSpecificWriteMSMQ failed.");
                return -1;
            }
            return 0;
        case KEELWAY_STATE_CLOSE:
            if (CloseSpecificWriteMSMQ(nRecoveryID) == -1) {
                CUtilityManager::Report(rec, -10000, -499, "CloseSpecificWriteMSMQ failed.");
                return -1;
            }
            break;
        default:
            CUtilityManager::Report(rec, -10000, -499, "default in switch.");
            return -1;
    }
    if (SetRecoveryState(nRecoveryID, nState) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "SetRecoveryState failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::SetRecoveryState(int16_t nRecoveryID, int32_t nState) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "SetRecoveryState.");
    if (!m_pRecoveryInstanceManager) {
        CUtilityManager::Report(rec, -9950, -499, "RecoveryInstanceInfoManager null.");
        return -1;
    }
    if (m_pRecoveryInstanceManager->SetRecoveryState(nRecoveryID, static_cast<uint32_t>(nState)) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "SetRecoveryState failed.");
        return -1;
    }
    return 0;
}

namespace {
// The key of a state change: the recovery ID with "%d", stripped, then "_SND"; the same text
// as the send key.
std::string WriteQueueKey(int16_t nRecoveryID) {
    char szId[16];
    std::snprintf(szId, sizeof(szId), "%d", static_cast<int>(nRecoveryID));
    return CutKey(StripBlanks(szId) + "_SND");
}
}  // namespace

int16_t CKeelwayController::OpenSpecificWriteMSMQ(int16_t nRecoveryID) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "OpenSpecificWriteMSMQ.");
    if (OpenSpecificMSMQ(WriteQueueKey(nRecoveryID)) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "OpenSpecificMSMQ failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::OpenSpecificMSMQ(const std::string& strQKey) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "OpenSpecificMSMQ.");
    if (!m_pMSMQInfoManager) {
        CUtilityManager::Report(rec, -9950, -499, "MSMQInfoManager null.");
        return -1;
    }
    if (m_pMSMQInfoManager->OpenSpecificMSMQ(strQKey.c_str()) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "OpenSpecificMSMQ failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::CloseSpecificWriteMSMQ(int16_t nRecoveryID) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "CloseSpecificWriteMSMQ.");
    if (CloseSpecificMSMQ(WriteQueueKey(nRecoveryID)) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "CloseSpecificMSMQ failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::CloseSpecificMSMQ(const std::string& strQKey) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "CloseSpecificMSMQ.");
    if (!m_pMSMQInfoManager) {
        CUtilityManager::Report(rec, -9950, -499, "MSMQInfoManager null.");
        return -1;
    }
    if (m_pMSMQInfoManager->CloseSpecificMSMQ(strQKey.c_str()) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "CloseSpecificMSMQ failed.");
        return -1;
    }
    return 0;
}

// ---- Synchronisation ------------------------------------------------------------------------

int16_t CKeelwayController::SynchronizationStarted() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "SynchronizationStarted");
    if (!m_pEntityInfoManager) {
        CUtilityManager::Report(rec, -9950, -499, "EntityInfoManager Null.");
        return -1;
    }
    if (m_pEntityInfoManager->SetSynchronizationStarted() == -1) {
        CUtilityManager::Report(rec, -10000, -499, "SynchronizationStarted Failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::SynchronizeKeelwayInfo(const EntityInfo& stEntityInfo) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "SynchronizeKeelwayInfo");
    if (!m_pEntityInfoManager) {
        CUtilityManager::Report(rec, -9950, -499, "EntityInfoManager Null.");
        return -1;
    }
    if (m_pEntityInfoManager->BuildEntity2RecoveryIDMapFramework(stEntityInfo) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "BuildEntity2RecoveryIDMapFramework  Failed.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::SynchronizationCompleted() {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "SynchronizationCompleted");
    if (!m_pEntityInfoManager) {
        CUtilityManager::Report(rec, -9950, -499, "EntityInfoManager Null.");
        return -1;
    }
    if (m_pEntityInfoManager->SetSynchronizationCompleted() == -1) {
        CUtilityManager::Report(rec, -10000, -499, "SynchronizationCompleted failed.");
        return -1;
    }
    // Also after start, while sends read the keys: each key is swapped whole (a pointer to the
    // instance's own key, formatted from its recovery ID when it was built and never changed),
    // so a send sees either the old or the new key, never a half-written one.
    if (m_pDefaultRecoveryInstance != nullptr) {
        m_pszDefaultSendKey.store(m_pDefaultRecoveryInstance->GetSendKey(), std::memory_order_release);
    }
    if (m_pNonTransRecoveryInstance != nullptr) {
        m_pszNonTransSendKey.store(m_pNonTransRecoveryInstance->GetSendKey(),
                                   std::memory_order_release);
    }
    return 0;
}

// ---- Services of the send threads -----------------------------------------------------------

int16_t CKeelwayController::GetSpecQueueFromQKey(const std::string& strQKey,
                                                 CSpecificMSMQWrapper*& pWrapper) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "GetSpecQueueFromQKey");
    if (!m_pMSMQInfoManager) {
        CUtilityManager::Report(rec, -9950, -499, "MSMQInfoManager null.");
        return -1;
    }
    const std::string strKey = CutKey(strQKey);
    if (m_pMSMQInfoManager->GetQueueInfoFromQKey(strKey.c_str(), pWrapper) == -1) {
        CUtilityManager::Report(rec, -10000, -499, "Error in GetQueueInfoFromQKey functions.");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::CompressData(const uint8_t* pData, uint32_t nLength, uint8_t* pOutput,
                                         uint32_t nCapacity, uint32_t& nOutLength) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "CompressData");
    if (pData == nullptr || pOutput == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "Parameter passed null.");
        return -1;
    }
    CCompressor* pCompressor = ThreadCompressor(rec);
    if (pCompressor == nullptr) return -1;
    if (pCompressor->CompressData(pData, nLength, pOutput, nCapacity, nOutLength) != 1) {
        CUtilityManager::Report(rec, -9927, -499, "CompressData Failed");
        return -1;
    }
    return 0;
}

int16_t CKeelwayController::CompressPayload(CByteBuffer& cPayload, uint8_t* pScratch, uint32_t nScratchCapacity) {
    if (g_pcUtilityManager == nullptr) return -1;
    ErrorInfo rec(kClassName, "CompressData");
    if (pScratch == nullptr) {
        CUtilityManager::Report(rec, -9950, -499, "Parameter passed null.");
        return -1;
    }
    CCompressor* pCompressor = ThreadCompressor(rec);
    if (pCompressor == nullptr) return -1;
    // Copied out and back, a body equal to the payload would only cost the copies, and leave
    // the bytes written on this thread for the host's thread to fetch when it fills them again.
    const bool bAsIs = pCompressor->LeavesDataAsIs();
    uint8_t* pData = cPayload.GetData();
    uint32_t nOutLength = 0;
    if (pCompressor->CompressData(pData, cPayload.GetLength(), bAsIs ? pData : pScratch, nScratchCapacity,
                                  nOutLength) != 1) {
        CUtilityManager::Report(rec, -9927, -499, "CompressData Failed");
        return -1;
    }
    // Over the original's bytes when it fits, which it does unless compression grew the data.
    if (!bAsIs) cPayload.SetData(pScratch, nOutLength);
    return 0;
}

CCompressor* CKeelwayController::ThreadCompressor(ErrorInfo& rec) {
    if (!m_pCompressorToThreadMapper) {
        CUtilityManager::Report(rec, -9950, -499, "Compressor 2 Thread mapper obj null");
        return nullptr;
    }
    CCompressor* pCompressor =
        m_pCompressorToThreadMapper->GetMapperInfo(keelway::platform::Thread::CurrentThreadId());
    if (pCompressor == nullptr) {
        CUtilityManager::Report(rec, -10000, -495, "Compressor obj null(Entity not configured)");
    }
    return pCompressor;
}
