#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keelway/keelway.h"
#include "routing/ChannelInitInfo.h"
#include "routing/QMessage.h"

class CMSMQInfoManagerTS;
class CRecoveryInstanceManagerTS;
class CEntityInfoManagerTS;
class CQSendMessageProcessor;
class CCompressorToThreadMapper;
class CCompressor;
class CRecoveryInstanceInfo;
class CDrainer;
class CInstanceStatistics;
class CSendItemAccounting;
class CStatisticsThread;
class CSpecificMSMQWrapper;
struct MSMQQueueInfo;
struct ErrorInfo;

// Owns everything that delivery needs: the queue registry, the recovery instance registry, the
// entity map, the send processor with its send threads, and the compressor of each send thread.
// Builds them from the initialisation record, starts and stops the send threads, routes each host
// message into the store of its instance's send drainer, opens and closes queues on state
// changes, and serves the send threads with the queue lookup and their compressor.
//
// Threads: the build, start, stop and the synchronisation steps run on the host's lifecycle
// thread; the routes and state changes on any host thread; GetSpecQueueFromQKey and CompressData
// on the send threads. The owned objects and the two instance pointers are written only during
// construction, build and destruction. The two route keys are rewritten by every end of
// synchronisation, also while sends run: each is one atomic pointer to a key text that never
// changes (the empty text, or the key its instance formatted when it was built), so a send sees
// the old or the new key whole, never a half-written one, and takes no lock for it.
class CKeelwayController {
public:
    static constexpr uint32_t kMsgCodeQueueSend = 32771;  // 0x8003

    CKeelwayController();
    virtual ~CKeelwayController();
    CKeelwayController(const CKeelwayController&) = delete;
    CKeelwayController& operator=(const CKeelwayController&) = delete;

    // Build, start and stop (lifecycle thread).
    int16_t InitializeKeelway(const ChannelInitInfo& stInitInfo);
    int16_t StartKeelway();
    // Ends the send threads; each first takes every item still in its store through processing,
    // so the queue registry and the compressors stay in place until the controller is destroyed.
    int16_t StopKeelway();

    int16_t InitializeSendThreadCount(int16_t nSendThreadCount);
    int16_t BuildMSMQAndRecoveryFramework(const ChannelInitInfo& stInitInfo);
    int16_t BuildMSMQFramework(const ChannelInitInfo& stInitInfo);
    int16_t AddMSMQInfo(const MSMQQueueInfo& stQueueInfo);
    int16_t BuildRecoveryFramework(const ChannelInitInfo& stInitInfo);
    int16_t AddRecoveryInstanceDetails(const KeelwayInfo& stKeelwayInfo);
    int16_t AddNonTransRecoveryInstanceDetails(const KeelwayInfo& stKeelwayInfo);
    int16_t CreateQSendMessageProcessor();
    int16_t StartQSendMessageProcessor();
    int16_t StopQSendMessageProcessor();
    // The next drainer of the pool in round-robin order (the cursor is shared).
    int16_t GetNextQSendMessageDrainer(CDrainer*& pDrainer);
    // One pass over the pool's drainers, one compressor per send thread. Fails when a send
    // thread is left without a compressor.
    int16_t BuildCompressorFramework(int32_t nCompressionTechnique);
    int16_t CreateAndAddCompressor(int32_t nCompressionTechnique, uint32_t nThreadID);
    // Takes ownership of pCompressor on success only.
    int16_t AddCompressor2ThreadMapping(uint32_t nThreadID, CCompressor* pCompressor);
    // "<recovery ID>_SND", at most 15 characters. Always 0.
    int16_t GetRecoverySendKey(int16_t nRecoveryID, std::string& strKey);

    // Send routes (any host thread). The payload is moved, not copied, into the store item:
    // on success the drainer's store owns it; when placing fails it goes with the item; when a
    // route fails before that the message is left as it was. The caller drops it either way.
    int16_t SendToSpecificKeelway(int16_t nRecoveryID, QMessage&& cMessage);
    int16_t SendToDefaultKeelway(QMessage&& cMessage);
    int16_t SendToNonTransKeelway(QMessage&& cMessage);
    // Entity route: the recovery ID held for the entity code, then the specific route.
    int16_t SendToAppropiateRecovey(const std::string& strEntityCode, QMessage&& cMessage);

    // State changes (any host thread): 1 recorded, 2 opens the queue, 3 closes and records.
    int16_t SetKeelwayState(int16_t nRecoveryID, int32_t nState);
    int16_t SetRecoveryState(int16_t nRecoveryID, int32_t nState);
    int16_t OpenSpecificWriteMSMQ(int16_t nRecoveryID);
    int16_t OpenSpecificMSMQ(const std::string& strQKey);
    int16_t CloseSpecificWriteMSMQ(int16_t nRecoveryID);
    int16_t CloseSpecificMSMQ(const std::string& strQKey);

    // Synchronisation (lifecycle thread; entities and the end also after start).
    int16_t SynchronizationStarted();
    int16_t SynchronizeKeelwayInfo(const EntityInfo& stEntityInfo);
    int16_t SynchronizationCompleted();

    // Send threads. The wrapper registered under the key; fails when none is.
    int16_t GetSpecQueueFromQKey(const std::string& strQKey, CSpecificMSMQWrapper*& pWrapper);
    // Send threads. Compresses with the compressor mapped to the calling thread.
    int16_t CompressData(const uint8_t* pData, uint32_t nLength, uint8_t* pOutput,
                         uint32_t nCapacity, uint32_t& nOutLength);
    // Send threads. Turns the payload into its body with the calling thread's compressor,
    // through pScratch (nScratchCapacity bytes, also the longest payload taken) and back over
    // the payload's bytes; a body that is the payload itself is only checked, never copied.
    int16_t CompressPayload(CByteBuffer& cPayload, uint8_t* pScratch, uint32_t nScratchCapacity);

    // Read access for the layers above and for tests.
    CMSMQInfoManagerTS* GetMSMQInfoManager() const { return m_pMSMQInfoManager.get(); }
    CRecoveryInstanceManagerTS* GetRecoveryInstanceManager() const { return m_pRecoveryInstanceManager.get(); }
    CEntityInfoManagerTS* GetEntityInfoManager() const { return m_pEntityInfoManager.get(); }
    CQSendMessageProcessor* GetQSendMessageProcessor() const { return m_pQSendMessageProcessor.get(); }
    CCompressorToThreadMapper* GetCompressorToThreadMapper() const { return m_pCompressorToThreadMapper.get(); }
    CRecoveryInstanceInfo* GetDefaultRecoveryInstance() const { return m_pDefaultRecoveryInstance; }
    CRecoveryInstanceInfo* GetNonTransRecoveryInstance() const { return m_pNonTransRecoveryInstance; }
    std::string GetDefaultSendKey();
    std::string GetNonTransSendKey();

private:
    // Moves the message, under szKey, into a new item in the store of the instance's drainer.
    // pStatistics: the instance's, counting the message as accepted.
    int16_t PlaceInStore(CDrainer* pDrainer, const char* szKey, QMessage&& cMessage,
                         CInstanceStatistics* pStatistics);
    // The compressor mapped to the calling thread; null (logged in rec) when none is.
    CCompressor* ThreadCompressor(ErrorInfo& rec);

    std::unique_ptr<CMSMQInfoManagerTS> m_pMSMQInfoManager;
    std::unique_ptr<CRecoveryInstanceManagerTS> m_pRecoveryInstanceManager;
    std::unique_ptr<CEntityInfoManagerTS> m_pEntityInfoManager;
    std::unique_ptr<CQSendMessageProcessor> m_pQSendMessageProcessor;
    std::unique_ptr<CCompressorToThreadMapper> m_pCompressorToThreadMapper;
    CRecoveryInstanceInfo* m_pDefaultRecoveryInstance = nullptr;   // not owned
    CRecoveryInstanceInfo* m_pNonTransRecoveryInstance = nullptr;  // not owned
    std::atomic<const char*> m_pszDefaultSendKey{""};   // "" until synchronisation ends
    std::atomic<const char*> m_pszNonTransSendKey{""};  // "" until synchronisation ends
    int16_t m_nSendThreadCount = 0;    // drainers in the pool, bounds the compressor walk
    // Statistics: every instance built (lifecycle thread), and, when the environment asks for
    // them, the thread that writes them from start to stop.
    std::vector<CRecoveryInstanceInfo*> m_vInstances;  // not owned
    std::unique_ptr<CSendItemAccounting> m_pItemAccounting;
    std::unique_ptr<CStatisticsThread> m_pStatisticsThread;
    void StartStatistics();
};

// Created last at attach, destroyed first.
extern CKeelwayController* g_pcKeelwayController;
