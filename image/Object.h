// The root object and the little run-time class information the program relies on: class
// names (messages name them), "is this class or derived from it" tests (the format registry
// and the plug-in lists work on classes), and a factory per graphic class.
#pragma once

struct TClassInfo;
class TObject;
using TClassFactory = TObject* (*)();

struct TClassInfo {
    const char* Name;
    const TClassInfo* Parent;
    TClassFactory Create; // null for classes that are never made by class reference

    bool InheritsFrom(const TClassInfo* other) const {
        for (const TClassInfo* c = this; c != nullptr; c = c->Parent)
            if (c == other) return true;
        return false;
    }
};

class TObject {
public:
    static const TClassInfo ClassInfo;
    virtual ~TObject() = default;
    virtual const TClassInfo* ClassType() const { return &ClassInfo; }
    const char* ClassName() const { return ClassType()->Name; }
    bool InheritsFrom(const TClassInfo* other) const { return ClassType()->InheritsFrom(other); }
};

// Declares the class information of a class derived from TObject.
#define PELLORIA_CLASS(Self)                                                                       \
public:                                                                                            \
    static const TClassInfo ClassInfo;                                                             \
    const TClassInfo* ClassType() const override {                                                 \
        return &ClassInfo;                                                                         \
    }

// Defines it, in the class's .cpp: PELLORIA_CLASS_INFO(TBitmap, TGraphic, factory-or-nullptr)
#define PELLORIA_CLASS_INFO(Self, Parent, Factory)                                                 \
    const TClassInfo Self::ClassInfo {                                                             \
#Self, &Parent::ClassInfo, Factory                                                         \
    }
