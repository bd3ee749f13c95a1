#pragma once
// Shared fixture of the compression tests: a fresh working directory, a fixed clock (09:05:07),
// a utility manager with one error-log thread, and the error lines read back from the log file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compression/CCompressionLibrary.h"
#include "logging/CUtilityManager.h"
#include "platform/Clock.h"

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
        m_previousDir = std::filesystem::current_path();
        std::random_device random;
        m_dir = std::filesystem::temp_directory_path() /
                ("keelway-compression-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(m_dir);
        std::filesystem::current_path(m_dir);
        keelway::platform::LocalTime at;
        at.year = 2024;
        at.month = 1;
        at.day = 31;
        at.hour = 9;
        at.minute = 5;
        at.second = 7;
        keelway::platform::Clock::SetFixed(at, 1706691907);
        m_manager = std::make_unique<CUtilityManager>();
        g_pcUtilityManager = m_manager.get();
        ASSERT_EQ(0, m_manager->PrepareErrorLog().nStatus);
        ASSERT_TRUE(m_manager->StartErrorLoggerThread());
    }
    void TearDown() override {
        CCompressionLibrary::SetLibrary(nullptr);
        g_pcUtilityManager = nullptr;
        m_manager.reset();
        keelway::platform::Clock::UseSystem();
        std::filesystem::current_path(m_previousDir);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // Every error line written so far, from the one log file.
    std::vector<std::string> Lines() {
        EXPECT_TRUE(m_manager->WaitForErrorLogIdle(10000));
        std::vector<std::string> lines;
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator("ZAZLogs")) {
            ++files;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            std::string text = content.str();
            for (size_t start = 0, end; start < text.size(); start = end + 2) {
                end = text.find("\r\n", start);
                if (end == std::string::npos) {
                    ADD_FAILURE() << "line without its end: " << text.substr(start);
                    break;
                }
                lines.push_back(text.substr(start, end - start));
            }
        }
        EXPECT_EQ(1, files);
        return lines;
    }

    std::filesystem::path m_previousDir;
    std::filesystem::path m_dir;
    std::unique_ptr<CUtilityManager> m_manager;
};

}  // namespace compression_test
