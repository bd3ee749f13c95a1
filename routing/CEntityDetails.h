#pragma once
#include <cstdint>

#include "keelway/keelway.h"

// One entity of the entity map: its code, text and the recovery ID responsible for it.
class CEntityDetails {
public:
    // Copies the entity's fields (code at most 5, text at most 15 characters).
    explicit CEntityDetails(const EntityInfo& stEntityInfo);
    virtual ~CEntityDetails();
    CEntityDetails(const CEntityDetails&) = delete;
    CEntityDetails& operator=(const CEntityDetails&) = delete;

    // Writes the entity's recovery ID to nRecoveryID; 0, or -1 without a utility manager.
    int16_t GetRecoveryID(int16_t& nRecoveryID) const;
    const EntityInfo& GetEntityInfo() const { return m_stEntityInfo; }

private:
    EntityInfo m_stEntityInfo;
};
