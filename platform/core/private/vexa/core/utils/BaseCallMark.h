#pragma once

namespace Vexa {
namespace Utils {

// Marks, for the thread that runs it, that one form of a base class's implementation is running on
// an object. A base whose form calls another form through the virtual table sets the mark; when a
// host's override of that other form calls the first form of its base again (qualified), the base
// finds its mark standing and runs its own code instead of calling the override once more, so the
// call ends instead of recursing until the stack runs out. A form is named by the address of a tag
// of its own. The marks live on the stack: a forced unwind takes them down with their frames.
//
// The SDK sets a barrier (a mark of no form) wherever it calls a host part: a call the part makes on
// a client starts afresh there, and the SDK's forms it reaches again that way run as usual (a
// credentials provider that fetches its credentials with a call on the client it signs for).
class __attribute__((visibility("hidden"))) BaseCallMark {
public:
    BaseCallMark(const void* object, const void* form) : BaseCallMark(object, form, Top()) {}
    BaseCallMark(const BaseCallMark&) = delete;
    BaseCallMark& operator=(const BaseCallMark&) = delete;
    ~BaseCallMark() { m_top = m_outer; }

    // A barrier, for the call of a host part.
    BaseCallMark() : BaseCallMark(nullptr, nullptr) {}

    // True while the form runs on the object further up this thread's stack, since the last call
    // into a host part.
    static bool Standing(const void* object, const void* form) { return Find(object, form, true); }
    // The same through every call into a host part: for a lock the form holds across them.
    static bool StandingAcrossParts(const void* object, const void* form) { return Find(object, form, false); }

    // The form "the base's own code only": set by a base form called back by an override, for
    // the steps it shares with other forms, so that they too ask no override.
    static const void* OwnCode() {
        static const char tag = 0;
        return &tag;
    }

private:
    // The thread's slot is looked up once: a mark lives and dies on its thread's stack.
    BaseCallMark(const void* object, const void* form, BaseCallMark*& top)
        : m_object(object), m_form(form), m_outer(top), m_top(top) {
        top = this;
    }

    static bool Find(const void* object, const void* form, bool stopAtBarrier) {
        for (const BaseCallMark* mark = Top(); mark != nullptr; mark = mark->m_outer) {
            if (mark->m_form == nullptr && stopAtBarrier) return false;
            if (mark->m_object == object && mark->m_form == form) return true;
        }
        return false;
    }

    // In the static TLS block (initial-exec): every host part the SDK calls sets a barrier, so the
    // slot is read several times on each call's path, and a lookup through __tls_get_addr costs a
    // call each time. (A library loaded with dlopen takes the slot from glibc's spare static TLS.)
    static BaseCallMark*& Top() {
        static thread_local BaseCallMark* top __attribute__((tls_model("initial-exec"))) = nullptr;
        return top;
    }

    const void* const m_object;
    const void* const m_form;
    BaseCallMark* const m_outer;
    BaseCallMark*& m_top;
};

}  // namespace Utils
}  // namespace Vexa
