#pragma once
// Shared fixture of the compression tests: a fresh working directory, a fixed clock (09:05:07),
// a utility manager with one error-log thread, and the error lines read back from the log file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compression/CCompressionLibrary.h"
#include "logging/CUtilityManager.h"
#include "platform/Clock.h"
#include "support/LogFileText.h"
#include "support/TestClock.h"
#include "support/TestDirectory.h"
#include "support/TestUtilityManager.h"

namespace compression_test {

// An error line as the logger writes it at 09:05:07 (the status cut to 8 digits).
inline std::string Line(int32_t errorCode, const std::string& className,
                        const std::string& functionName, int32_t severity,
                        const std::string& message, uint32_t status = 0) {
    std::string severityText = severity == -499   ? "Very High Severity"
                               : severity == -498 ? "High Severity"
                               : severity == -495 ? "Informational."
                                                  : "?";
    return "09 : 05 : 07 | " +
           std::string(errorCode == -10000 ? "Error code pending." : "Error occured.") + " | " +
           (status != 0 ? std::to_string(status).substr(0, 8) : std::string()) + " | " + className + " | " +
           functionName + " | " + severityText + " | " + message;
}

// The real library, with switches that make chosen calls fail and counters of every role, so
// that a test can see what the compressor asked of it.
class CFaultingLibrary : public CCompressionLibrary {
public:
    bool bFailCreate = false;
    bool bFailAlloc = false;
    int16_t nCompressResult = kResultSuccess;  // returned instead of compressing when not 0
    bool bHandBackOutputOnFailure = false;     // a failing compress that still hands a buffer back

    int nInitialise = 0, nShutdown = 0, nCreate = 0, nDestroy = 0, nAlloc = 0, nFree = 0,
        nCompress = 0, nDescribe = 0;
    uint32_t nLastAllocSize = 0;

    void Initialise() override {
        ++nInitialise;
        CCompressionLibrary::Initialise();
    }
    void Shutdown() override {
        ++nShutdown;
        CCompressionLibrary::Shutdown();
    }
    Handle CreateInstance() override {
        ++nCreate;
        return bFailCreate ? nullptr : CCompressionLibrary::CreateInstance();
    }
    void DestroyInstance(Handle hInstance) override {
        if (hInstance != nullptr) ++nDestroy;
        CCompressionLibrary::DestroyInstance(hInstance);
    }
    uint8_t* AllocBuffer(uint32_t nSize) override {
        ++nAlloc;
        nLastAllocSize = nSize;
        return bFailAlloc ? nullptr : CCompressionLibrary::AllocBuffer(nSize);
    }
    void FreeBuffer(void* pBuffer) override {
        if (pBuffer != nullptr) ++nFree;
        CCompressionLibrary::FreeBuffer(pBuffer);
    }
    int16_t Compress(Handle hInstance, const uint8_t* pInput, uint32_t nInputLength,
                     uint8_t** ppOutput, uint32_t* pnOutputLength, int32_t nEndOfData) override {
        ++nCompress;
        if (nCompressResult == kResultSuccess) {
            return CCompressionLibrary::Compress(hInstance, pInput, nInputLength, ppOutput,
                                                 pnOutputLength, nEndOfData);
        }
        *ppOutput = bHandBackOutputOnFailure ? CCompressionLibrary::AllocBuffer(16) : nullptr;
        *pnOutputLength = 0;
        return nCompressResult;
    }
    void DescribeResult(Handle hInstance, int16_t nResult, char* szText,
                        uint32_t nCapacity) override {
        ++nDescribe;
        CCompressionLibrary::DescribeResult(hInstance, nResult, szText, nCapacity);
    }
};

class CompressionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_temp.Enter());
        keelway_test::TestClock::Fix(2024, 1, 31, 9, 5, 7, 1706691907);
        ASSERT_TRUE(keelway_test::TestUtilityManager::Create(m_manager, true));
    }
    void TearDown() override {
        CCompressionLibrary::SetLibrary(nullptr);
        keelway_test::TestUtilityManager::Destroy(m_manager);
        keelway::platform::Clock::UseSystem();
        m_temp.Leave();
    }

    // Every error line written so far, from the one log file.
    std::vector<std::string> Lines() {
        EXPECT_TRUE(m_manager->WaitForErrorLogIdle(10000));
        std::vector<std::string> lines;
        const std::vector<std::string> files = keelway_test::LogFileText::FileNames("ZAZLogs");
        for (const std::string& name : files) {
            std::string unterminated;
            auto fileLines = keelway_test::LogFileText::SplitLines(
                keelway_test::LogFileText::Read(std::filesystem::path("ZAZLogs") / name), "\r\n",
                &unterminated);
            lines.insert(lines.end(), fileLines.begin(), fileLines.end());
            if (!unterminated.empty()) ADD_FAILURE() << "line without its end: " << unterminated;
        }
        EXPECT_EQ(1u, files.size());
        return lines;
    }

    keelway_test::TestDirectory m_temp{"compression"};
    std::unique_ptr<CUtilityManager> m_manager;
};

}  // namespace compression_test
