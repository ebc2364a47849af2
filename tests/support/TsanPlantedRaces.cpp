// Races planted on purpose, one per run, for the ThreadSanitizer report
// hook's own check (scripts/test-tsan.sh): a race in the project's code must
// still be reported, and one GLib makes among itself, which only the hook
// (TsanReportFilter.cpp) sets aside, must not be. Each hands what one thread
// made to another through a GLib queue, whose futex-based locks the
// sanitizer does not see, so nothing orders the two accesses for it.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Runs `make` on a thread of its own and hands its result to this one.
template <class Make>
gpointer madeElsewhere(Make make)
{
    GAsyncQueue* queue = g_async_queue_new();
    std::thread maker([queue, make] { g_async_queue_push(queue, make()); });
    gpointer made = g_async_queue_pop(queue);
    maker.detach();
    return made;
}

int counter = 0;

void projectCounter()
{
    std::thread other([] { ++counter; });
    ++counter;
    other.join();
}

// GLib writes the copy there, the project frees it here.
void projectFreesWhatGLibWrote()
{
    auto* copy = static_cast<char*>(madeElsewhere([] { return static_cast<gpointer>(g_strdup("planted")); }));
    std::free(copy);
}

// The project makes and writes a block there, GLib frees it here (an array
// of GLib's that owns it). The block is the project's alone: a write of
// GLib's beside the project's could be the one the sanitizer names.
void glibFreesWhatTheProjectWrote()
{
    auto* block = static_cast<char*>(madeElsewhere([] {
        auto* made = static_cast<char*>(std::malloc(16));
        made[0] = 'P';
        return static_cast<gpointer>(made);
    }));
    GPtrArray* owner = g_ptr_array_new_with_free_func(std::free);
    g_ptr_array_add(owner, block);
    g_ptr_array_unref(owner);
}

// GLib makes and fills a string there and frees it here: its own business.
void glibAmongItself()
{
    auto* text = static_cast<GString*>(
        madeElsewhere([] { return static_cast<gpointer>(g_string_new("planted by GLib alone")); }));
    g_string_free(text, TRUE);
}

const struct {
    const char* name;
    void (*plant)();
} kRaces[] = {
    {"project-counter", projectCounter},
    {"project-free", projectFreesWhatGLibWrote},
    {"glib-frees-project-write", glibFreesWhatTheProjectWrote},
    {"glib-internal", glibAmongItself},
};

}  // namespace

int main(int argc, char** argv)
{
    for (const auto& race : kRaces) {
        if (argc == 2 && std::strcmp(argv[1], race.name) == 0) {
            // A report comes as the second access is made, before this returns.
            race.plant();
            return 0;
        }
    }
    std::fprintf(stderr, "usage: %s RACE (project-counter, project-free, glib-frees-project-write, glib-internal)\n",
                 argv[0]);
    return 2;
}
