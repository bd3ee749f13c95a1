#pragma once

// An object whose destructions are counted, to show which code deleted it.
struct Tracked {
    explicit Tracked(int* deletions) : m_pDeletions(deletions) {}
    ~Tracked() { ++*m_pDeletions; }
    int* m_pDeletions;
};
