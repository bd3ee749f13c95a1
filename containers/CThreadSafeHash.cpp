#include "containers/CThreadSafeHash.h"

CThreadSafeHash::CThreadSafeHash(int nBlockSize) : CMapThreadSafe<std::string>(nBlockSize) {}

CThreadSafeHash::~CThreadSafeHash() = default;
