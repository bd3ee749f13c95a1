#pragma once

// The static type through which the wrappers hold their queue objects.
class CInterface {
public:
    virtual ~CInterface() = default;
};
