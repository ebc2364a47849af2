#pragma once
// One registered implementation per service interface, with a fallback for
// when none is registered (before the owning subsystem starts, and in tests).
// Main thread only; the registrant keeps its object alive until it registers null.
template <class Service>
class ServiceRegistry final {
public:
    static Service& get(Service& fallback) { return s_current ? *s_current : fallback; }
    static void set(Service* service) { s_current = service; }
    static bool isSet() { return s_current != nullptr; }

private:
    inline static Service* s_current = nullptr;
};
