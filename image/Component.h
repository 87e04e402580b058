// The framework's component: an object with an owner that is built from stored properties
// and told when they have all been read (Loaded). Components made while a form is designed
// carry csDesigning, and do no run-time work such as searching the disk.
#pragma once

#include "image/Graphic.h"

#include <cstdint>

enum TComponentStateFlag : uint8_t { csLoading = 1, csDesigning = 2 };

class TComponent : public TPersistent {
    PELLORIA_CLASS(TComponent)
public:
    explicit TComponent(TComponent* owner) : FOwner(owner) {}
    TComponent* Owner() const { return FOwner; }

    uint8_t ComponentState = 0;
    bool Designing() const { return (ComponentState & csDesigning) != 0; }

    // Called once the component's stored properties have been read.
    virtual void Loaded() { ComponentState &= static_cast<uint8_t>(~csLoading); }

private:
    TComponent* FOwner;
};
