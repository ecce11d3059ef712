// A modal dialog kept open from input to input, as a test fixture is kept: opening and painting
// a dialog was most of an input's work. The dialog runs on the runner's own thread, owned by the
// runner's window; each input reaches that thread as a message posted to the owner, its
// messages are sent to the dialog the way a user's clicks arrive, and the call returns once the
// dialog is idle again (WM_ENTERIDLE to the owner). The thread waits only in the message loops,
// so that what other threads send to its windows is answered meanwhile.
// An input for another dialog (another key) closes the open one and opens its own; an input
// may also ask for the open one to be closed with OK after its messages. Runners may live side
// by side (a dialog class each), each on its own thread with its own owner window.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <windows.h>

namespace hxfuzz {

class DialogRunner {
public:
    // Runs one dialog modally on `owner` until it ends.
    using Open = std::function<void(HWND owner)>;
    // The input's messages to the open dialog; true asks for the dialog to be closed with OK.
    using Job = std::function<bool(HWND dialog)>;
    // The input's fixture state (a store's values), set on the dialog's thread before its
    // dialog is opened or reached, once a dialog of another key has gone.
    using Prepare = std::function<void()>;

    explicit DialogRunner(const char16_t* ownerClass) : m_OwnerClass(ownerClass) {
        m_Thread = std::thread([this] { Loop(); });
        {
            std::unique_lock hold(m_Lock);
            m_Changed.wait(hold, [this] { return m_Started; });
        }
        if (!m_Owner)
            std::abort();
    }
    DialogRunner(const DialogRunner&) = delete;
    DialogRunner& operator=(const DialogRunner&) = delete;

    // Runs `job` on the dialog of `key` (opened by `open` when it is not the open one) and
    // returns once the dialog has handled what the job sent, or has ended.
    void Run(uint64_t key, Prepare prepare, Open open, Job job) {
        std::unique_lock hold(m_Lock);
        m_Request = Request{key, std::move(prepare), std::move(open), std::move(job)};
        const uint64_t ticket = ++m_Issued;
        PostMessageW(m_Owner, kRunMessage, 0, 0);
        m_Changed.wait(hold, [&] { return m_Finished >= ticket; });
        // Lives for the process, but its thread ends at exit before the stand-ins it uses are
        // destroyed: an exit handler runs before the destructors of what was made before it
        // was registered, so it is registered once the first dialog has been opened and
        // painted (the tables and caches of drawing are made then, and ending the dialog at
        // exit activates and paints the owner again).
        if (!m_StopRegistered) {
            m_StopRegistered = true;
            Registered().push_back(this);
            std::atexit(StopLast);
        }
    }

private:
    static constexpr UINT kRunMessage = WM_APP + 0x48;
    static constexpr UINT kQuitMessage = WM_APP + 0x49;

    // The runners in the order their exit handlers were registered: the handlers run in the
    // opposite order, each stopping the runner registered last.
    static std::vector<DialogRunner*>& Registered() {
        static auto* runners = new std::vector<DialogRunner*>;
        return *runners;
    }
    // The open dialog ends with the quit message and the thread's loop after it.
    static void StopLast() {
        DialogRunner* r = Registered().back();
        Registered().pop_back();
        PostMessageW(r->m_Owner, kQuitMessage, 0, 0);
        r->m_Thread.join();
    }

    struct Request {
        uint64_t key = 0;
        Prepare prepare;
        Open open;
        Job job;
    };

    static LRESULT CALLBACK OwnerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<DialogRunner*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self && msg == kQuitMessage) {
            PostQuitMessage(0);
            return 0;
        }
        if (self && msg == kRunMessage) {
            self->OnRun();
            return 0;
        }
        if (self && msg == WM_ENTERIDLE && wp == MSGF_DIALOGBOX) {
            self->OnIdle(reinterpret_cast<HWND>(lp));
            return 0;
        }
        return DefWindowProcW(h, msg, wp, lp);
    }

    void Loop() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = m_OwnerClass;
        RegisterClassW(&wc);  // the first runner's; the others find it registered
        HWND owner = CreateWindowExW(0, m_OwnerClass, u"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                     0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
        if (owner)
            SetWindowLongPtrW(owner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        {
            std::lock_guard hold(m_Lock);
            m_Owner = owner;
            m_Started = true;
            m_Changed.notify_all();
        }
        MSG m;
        while (owner && GetMessageW(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }

    void Finish() {
        std::lock_guard hold(m_Lock);
        ++m_Finished;
        m_Changed.notify_all();
    }

    void RunJob(const Job& job) {
        m_Running = true;
        if (job(m_Dialog)) {
            m_Closing = true;
            PostMessageW(m_Dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(m_Dialog, IDOK)));
        } else {
            PostMessageW(m_Owner, WM_NULL, 0, 0);  // the dialog's loop idles again after it
        }
    }

    // An input arrived: sent to the open dialog of its key, or its dialog opened (in a modal
    // loop of its own, inside this call) once the open one of another key has gone.
    void OnRun() {
        Request r;
        {
            std::lock_guard hold(m_Lock);
            r = std::move(m_Request);
        }
        if (m_InDialog) {
            if (r.key == m_OpenKey) {
                r.prepare();
                RunJob(r.job);
                return;
            }
            m_Next = std::move(r);  // opened below, by the call that opened this dialog
            m_HaveNext = true;
            EndDialog(m_Dialog, IDOK);
            return;
        }
        for (;;) {
            m_InDialog = true;
            m_OpenKey = r.key;
            m_Dialog = nullptr;
            m_FirstJob = std::move(r.job);
            m_Closing = false;
            m_Running = false;
            r.prepare();
            r.open(m_Owner);  // the jobs run inside, at the dialog's idle and on kRunMessage
            m_InDialog = false;
            m_Dialog = nullptr;
            // A job that ended the dialog, or a dialog that never opened, is done with it.
            if (m_Running || m_FirstJob) {
                m_Running = false;
                m_FirstJob = nullptr;
                Finish();
            }
            if (!m_HaveNext)
                return;
            r = std::move(m_Next);
            m_HaveNext = false;
        }
    }

    // The open dialog waits for input: a job sent before is done, or the first one is sent.
    void OnIdle(HWND dialog) {
        m_Dialog = dialog;
        if (m_Closing) {
            EndDialog(dialog, IDOK);  // OK did not close it; the job is done once it has gone
            return;
        }
        if (m_FirstJob) {
            const Job job = std::move(m_FirstJob);
            m_FirstJob = nullptr;
            RunJob(job);
            return;
        }
        if (m_Running) {
            m_Running = false;
            Finish();
        }
    }

    const char16_t* m_OwnerClass;
    std::thread m_Thread;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    HWND m_Owner = nullptr;
    bool m_Started = false;
    Request m_Request;  // the one input not yet taken by the thread
    uint64_t m_Issued = 0;
    uint64_t m_Finished = 0;
    bool m_StopRegistered = false;  // the calling thread's
    // The runner's thread only:
    bool m_InDialog = false;
    HWND m_Dialog = nullptr;
    uint64_t m_OpenKey = 0;
    Job m_FirstJob;        // sent at the opened dialog's first idle
    bool m_Running = false;  // a job was sent and the dialog has not been idle since
    bool m_Closing = false;
    Request m_Next;
    bool m_HaveNext = false;
};

}  // namespace hxfuzz
