// Windows, menus, the application with its event queue and responder chain, NSApplicationMain
// and the in-process calls of the test channel.
#include <AppKit/AppKit.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/mac/system/Sandbox.h"

namespace {
// Rows pair a selector's text with the member function it runs; the class definition below takes
// the table.
const NSMethod kNSWindowMethods[] = {
    NSMethodRow<&NSWindow::makeKeyAndOrderFront>("makeKeyAndOrderFront:"),
    NSMethodRow<&NSWindow::orderFront>("orderFront:"),
    NSMethodRow<&NSWindow::orderOut>("orderOut:"),
    NSMethodRow<&NSWindow::performClose>("performClose:"),
};
const NSMethod kNSApplicationMethods[] = {
    NSMethodRow<&NSApplication::terminate>("terminate:"),
    NSMethodRow<&NSApplication::stop>("stop:"),
};
}  // namespace

NS_DEFINE_CLASS_METHODS(NSWindow, NSResponder, "NSWindow", kNSWindowMethods)
NS_DEFINE_CLASS(NSMenuItem, NSObject, "NSMenuItem")
NS_DEFINE_CLASS(NSMenu, NSObject, "NSMenu")
NS_DEFINE_CLASS_METHODS(NSApplication, NSResponder, "NSApplication", kNSApplicationMethods)

NSApplication* NSApp = nullptr;

namespace {

// The hook lives in a function-local static, returned by reference so that setting, clearing and
// testing go through one accessor. An empty function means that no driver feeds events.
std::function<void()>& IdleHook() {
    static std::function<void()> hook;
    return hook;
}
std::function<void()>& ExitHook() {
    static std::function<void()> hook;
    return hook;
}
// Counts the nextEvent calls now in progress. While it is above zero, PerformQueuedEvents leaves
// the queue alone, so the tracking loop picks up its own events instead of having them dispatched
// behind its back.
int& TrackingDepth() {
    static int depth = 0;
    return depth;
}

}  // namespace

// ---- NSWindow ----

NSWindow::NSWindow(NSRect contentRect) : m_frame(contentRect) {
    NSRef<NSView> v = NSNew<NSView>(NSMakeRect(0, 0, contentRect.size.width, contentRect.size.height));
    setContentView(v);
}
// The content view can outlive the window when something else holds a reference, so its back
// pointer is cleared here.
NSWindow::~NSWindow() {
    if (m_content) {
        m_content->SetWindow(nullptr);
    }
}
// The old view is detached before the assignment, which may drop its last reference. The new view
// gets the window's size at origin zero, since its frame is relative to the window and not to the
// screen.
void NSWindow::setContentView(NSView* v) {
    if (m_content) {
        m_content->SetWindow(nullptr);
    }
    m_content = v;
    // The surface still shows the previous view, so the next Compose has to repaint everything and
    // not just the marked regions.
    m_fullRedraw = true;
    if (m_content) {
        m_content->setFrame(NSMakeRect(0, 0, m_frame.size.width, m_frame.size.height));
        m_content->SetWindow(this);
    }
}
void NSWindow::setFrame(NSRect r) {
    // Written as a negated conjunction so that a NaN size fails too. A rejected frame leaves the
    // old one, origin included, unchanged.
    if (!(r.size.width >= 1 && r.size.height >= 1 && r.size.width <= 8192 && r.size.height <= 8192)) {
        return;
    }
    m_frame = r;
    if (m_content) {
        m_content->setFrame(NSMakeRect(0, 0, r.size.width, r.size.height));
    }
}
void NSWindow::makeKeyAndOrderFront(NSObject*) {
    m_visible = true;
    if (NSApp) {
        // Registering makes the application hold a reference to the window and list it in
        // windows(); showing it again adds no second entry.
        NSApp->RegisterWindow(this);
        NSApp->SetKeyWindow(this);
    }
}
void NSWindow::orderFront(NSObject*) {
    m_visible = true;
    if (NSApp) {
        NSApp->RegisterWindow(this);
    }
}
// The window stays registered after it is hidden, so windows() still lists it and HandleReopen can
// bring it back. Only the visible flag and the key status are given up.
void NSWindow::orderOut(NSObject*) {
    m_visible = false;
    if (NSApp && NSApp->keyWindow() == this) {
        NSApp->SetKeyWindow(nullptr);
    }
}
BOOL NSWindow::isKeyWindow() const { return NSApp && NSApp->keyWindow() == this; }
BOOL NSWindow::makeFirstResponder(NSResponder* r) {
    m_firstResponder = r;
    return YES;
}
// The responder chain continues from the window to the application, whose own nextResponder is
// null and ends it.
NSResponder* NSWindow::nextResponder() const { return NSApp; }

// Walks the view tree depth first and records, for each active enter/exit area, whether the point
// p (in window coordinates) is inside it. It changes no state and sends nothing; a hidden view
// leaves out its whole subtree.
void NSWindow::CollectTracking(NSView* v, NSPoint p, std::vector<std::pair<NSTrackingArea*, bool>>& out) {
    if (!v || v->isHidden()) {
        return;
    }
    for (auto& a : v->TrackingAreas()) {
        NSUInteger o = a->options();
        // One satisfied option is enough. An area that has just the key-window option is skipped
        // while another window is key.
        bool active = (o & NSTrackingActiveAlways) || (o & NSTrackingActiveInActiveApp) ||
                      ((o & NSTrackingActiveInKeyWindow) && isKeyWindow());
        if (!active || !(o & NSTrackingMouseEnteredAndExited)) {
            continue;
        }
        NSPoint l = v->convertPoint_fromView(p, nullptr);
        // With the visible-rect option the view's current bounds replace the stored rectangle, so
        // the area follows the view when it is resized.
        NSRect r = (o & NSTrackingInVisibleRect) ? v->bounds() : a->rect();
        // Being within the rectangle is not enough: the view must also be reachable by a hit test.
        // hitTest takes its point in the superview's coordinates, hence the second conversion.
        out.push_back({a.get(), NSPointInRect(l, r) && v->hitTest(v->convertPoint_toView(l, v->superview())) != nullptr});
    }
    for (auto& c : v->Subviews()) {
        CollectTracking(c.get(), p, out);
    }
}

// Compares each area's fresh state with the stored m_inside and sends an event only on a change. A
// pointer that enters an area and then moves about within it causes one mouseEntered, and one
// mouseExited once it leaves.
void NSWindow::UpdateTracking(NSEvent* e) {
    std::vector<std::pair<NSTrackingArea*, bool>> areas;
    CollectTracking(m_content.get(), e->locationInWindow(), areas);
    for (auto& [area, inside] : areas) {
        if (inside == area->m_inside) {
            continue;
        }
        // Stored before the handler runs, so that an event sent from inside the handler does not
        // report the same crossing again.
        area->m_inside = inside;
        NSRef<NSEvent> ev = NSEvent::mouseEventWithType_location_window(
            inside ? NSEventTypeMouseEntered : NSEventTypeMouseExited, e->locationInWindow(), this, 0);
        ev->m_area = area;
        if (NSResponder* owner = area->owner()) {
            // Keeps the owner alive while its own handler runs, even if that handler drops the
            // other references to it.
            NSRef<NSResponder> hold(owner);
            inside ? owner->mouseEntered(ev) : owner->mouseExited(ev);
        }
    }
}

void NSWindow::sendEvent(NSEvent* e) {
    if (!e || !m_content) {
        return;
    }
    // A handler may close the window and release its last outside reference; this one keeps the
    // members usable until the function returns.
    NSRef<NSWindow> hold(this);
    switch (e->type()) {
    case NSEventTypeLeftMouseDown: {
        UpdateTracking(e);
        NSView* v = m_content->hitTest(e->locationInWindow());
        // The pressed view is remembered so that later drags and the release go to it, even when
        // the pointer has left its bounds.
        m_mouseView = v;
        // A click on a visible window makes it key before the view sees mouseDown, so the handler
        // already finds isKeyWindow true.
        if (NSApp && NSApp->keyWindow() != this && m_visible) {
            NSApp->SetKeyWindow(this);
        }
        if (v) {
            NSRef<NSView> target(v);
            target->mouseDown(e);
        }
        break;
    }
    case NSEventTypeLeftMouseDragged:
        UpdateTracking(e);
        if (m_mouseView) {
            m_mouseView->mouseDragged(e);
        }
        break;
    case NSEventTypeLeftMouseUp:
        // The pressed view is cleared before mouseUp is called, so events sent from the handler no
        // longer find it; the local reference keeps the view alive meanwhile. Tracking is updated
        // afterwards, to take in layout changes the handler made.
        if (NSRef<NSView> v = m_mouseView) {
            m_mouseView = nullptr;
            v->mouseUp(e);
        }
        UpdateTracking(e);
        break;
    case NSEventTypeMouseMoved:
        UpdateTracking(e);
        break;
    default:
        break;
    }
}

// Brings the window's surface up to date and returns it. Without a surface the result is null;
// with nothing marked dirty the kept surface is returned as it is, and m_drawCount does not move.
hx::gfx::SurfacePtr NSWindow::Compose() {
    int w = int(m_frame.size.width), h = int(m_frame.size.height);
    // A newly created surface holds none of the earlier drawing, so it needs a full redraw.
    // Fractional frame sizes are truncated: a width of 300.7 gives 300 pixels.
    if (!m_surface || m_surface->Width() != w || m_surface->Height() != h) {
        m_surface = hx::gfx::Surface::Create(w, h);
        m_fullRedraw = true;
    }
    if (!m_surface) {
        return nullptr;
    }
    // Turns y-up window coordinates into y-down rows: y becomes h - y. With h = 200 the bottom
    // edge y = 0 maps to 200 and the top edge y = 200 maps to 0.
    const hx::gfx::Matrix toDevice{1, 0, 0, -1, 0, double(h)};
    // The surface keeps what was drawn: only the marked views' pixels are drawn again.
    hx::gfx::Region dirty;
    if (!m_fullRedraw) {
        if (m_content) {
            m_content->CollectDirty(toDevice, dirty);
        }
        // Limits the marks to the surface, so that a view marked entirely outside the window does
        // not cause a redraw.
        dirty.Intersect(hx::gfx::Region({0, 0, w, h}));
        if (dirty.Empty()) {
            return m_surface;
        }
    }
    {
        // The context has a scope of its own, so it is destroyed, and its clip with it, before the
        // surface is flushed below.
        hx::gfx::Context ctx(*m_surface);
        if (!m_fullRedraw) {
            ctx.ClipRegion(dirty);
        }
        hx::gfx::Color bg = m_background ? m_background->GfxColor() : hx::gfx::Color{255, 236, 236, 236};
        // Copy replaces the old pixels. Blending a translucent background with Over would let
        // earlier frames show through and build up with each redraw.
        ctx.SetOperator(hx::gfx::Operator::Copy);
        ctx.FillRect({0, 0, double(w), double(h)}, hx::gfx::Paint::Solid(bg));
        ctx.SetOperator(hx::gfx::Operator::Over);
        if (m_content) {
            // A null region asks for all views to be drawn; otherwise the dirty region that clips
            // the context also guides the views.
            m_content->Display(ctx, toDevice, m_fullRedraw ? nullptr : &dirty);
        }
    }
    m_fullRedraw = false;
    ++m_drawCount;
    m_surface->Flush();
    return m_surface;
}
void NSWindow::display() { Compose(); }

// ---- Menus ----

namespace {
// Declared ahead because the menu items below intern their selectors, while the definition comes
// further down.
SEL InternSelector(const std::string& text);
}

NSMenuItem::NSMenuItem(const NSString* title, SEL action, const NSString* key) {
    m_title = title ? NSString::stringWithString(title) : NSString::string();
    m_key = key ? NSString::stringWithString(key) : NSString::string();
    setAction(action);
}
// The selector's text is interned, so the item does not depend on how long the caller's string
// lives. A null selector stays null, and sendAction then finds no target for it.
void NSMenuItem::setAction(SEL a) { m_action = a ? InternSelector(a.name) : SEL(); }

NSMenu::NSMenu(const NSString* title) { m_title = title ? NSString::stringWithString(title) : NSString::string(); }
NSRef<NSMenuItem> NSMenu::addItemWithTitle_action_keyEquivalent(const NSString* title, SEL action, const NSString* key) {
    NSRef<NSMenuItem> item = NSNew<NSMenuItem>(title, action, key);
    addItem(item);
    return item;
}
// Returns the first item with an equal title, so a later duplicate cannot be reached this way. A
// null title matches nothing.
NSMenuItem* NSMenu::itemWithTitle(const NSString* title) const {
    for (auto& i : m_items) {
        if (title && i->title() && i->title()->isEqualToString(title)) {
            return i.get();
        }
    }
    return nullptr;
}
NSMenuItem* NSMenu::itemAtIndex(NSInteger i) const {
    return i >= 0 && size_t(i) < m_items.size() ? m_items[size_t(i)].get() : nullptr;
}

// ---- NSApplication ----

namespace {

// Equal texts give the same pointer. A std::set does not move its elements on insertion, so
// pointers handed out earlier stay valid. Pool and lock are never deleted, which keeps them usable
// while static objects are destroyed at exit.
SEL InternSelector(const std::string& text) {
    static std::set<std::string>* pool = new std::set<std::string>;
    static std::mutex* lock = new std::mutex;
    std::lock_guard<std::mutex> hold(*lock);
    return SEL(pool->insert(text).first->c_str());
}

CFRunLoopSourceRef& EventSource() {
    static CFRunLoopSourceRef source = nullptr;
    return source;
}

// Called by the run loop after postEvent has signalled the source. During a nextEvent call it does
// nothing but let the wait return, and that loop then scans the queue itself.
void PerformQueuedEvents(void*) {
    if (TrackingDepth() == 0 && NSApp) {
        NSApp->DispatchQueuedEvents();
    }
}

}  // namespace

SEL NSInternSelector(const std::string& text) { return InternSelector(text); }

// The two checks are separate because either can hold alone: NSApplicationMain may already have
// set NSApp to a subclass instance, and after Reset the event source is still installed while
// NSApp is null. The handlers look NSApp up when they run, so they serve whichever application
// exists then.
NSApplication* NSApplication::sharedApplication() {
    if (!NSApp) {
        NSApp = new NSApplication();  // held for the life of the process (or until Reset)
    }
    if (!EventSource()) {
        CFRunLoopSourceContext ctx{};
        ctx.perform = &PerformQueuedEvents;
        EventSource() = CFRunLoopSourceCreate(nullptr, 0, &ctx);
        // As a common-modes source it also fires in the tracking mode, which the next line adds to
        // the common modes. Without that, a posted event would not wake a tracking loop.
        CFRunLoopAddSource(CFRunLoopGetMain(), EventSource(), kCFRunLoopCommonModes);
        CFRunLoopAddCommonMode(CFRunLoopGetMain(), (CFStringRef)CFSTR("NSEventTrackingRunLoopMode"));
        NSRunningApplication::SetTerminationHandler([] {
            if (NSApp) {
                NSApp->terminate(nullptr);
            }
        });
        // Opened again while it runs: the reopen event, as a click on its icon.
        NSRunningApplication::SetReopenHandler([] {
            if (NSApp) {
                NSApp->HandleReopen();
            }
        });
    }
    return NSApp;
}

void NSApplication::Reset() {
    if (NSApp) {
        NSApplication* app = NSApp;
        // Cleared before the release, so that code run by the destructor sees no application
        // instead of one being destroyed.
        NSApp = nullptr;
        app->release();
    }
    IdleHook() = nullptr;
    ExitHook() = nullptr;
}
void NSApplication::SetIdleHook(std::function<void()> hook) { IdleHook() = std::move(hook); }
void NSApplication::SetExitHook(std::function<void()> hook) { ExitHook() = std::move(hook); }

void NSApplication::setDelegate(NSObject* d) { m_delegateObject = d; }
// The delegate is stored as a plain NSObject, so the protocol is found by a dynamic cast. The
// result is null both without a delegate and with one that does not implement the protocol.
NSApplicationDelegate* NSApplication::Delegate() const {
    return dynamic_cast<NSApplicationDelegate*>(m_delegateObject.get());
}
NSArray* NSApplication::windows() const {
    NSRef<NSMutableArray> list = NSMutableArray::arrayWithCapacity(m_windows.size());
    for (auto& w : m_windows) {
        list->addObject(w.get());
    }
    // The caller gets an unowned pointer; this per-thread reference keeps the array alive until
    // the next call to windows() on the same thread.
    static thread_local NSRef<NSMutableArray> last;
    last = list;
    return last.get();
}
void NSApplication::RegisterWindow(NSWindow* w) {
    for (auto& x : m_windows) {
        if (x.get() == w) {
            return;
        }
    }
    m_windows.push_back(NSRef<NSWindow>(w));
}
NSResponder* NSApplication::nextResponder() const { return nullptr; }

// Finds who receives an action. An explicit target is the sole candidate, with no fallback when it
// does not respond. Without one the search goes through the key window's chain from its first
// responder, then the application, then the delegate.
NSObject* NSApplication::targetForAction_to_from(SEL action, NSObject* target, NSObject*) const {
    if (!action) {
        return nullptr;
    }
    if (target) {
        return target->respondsToSelector(action) ? target : nullptr;
    }
    if (m_key) {
        for (NSResponder* r = m_key->firstResponder(); r; r = r->nextResponder()) {
            if (r->respondsToSelector(action)) {
                return r;
            }
        }
    }
    // Asked separately because the chain walk is skipped without a key window and is empty when
    // that window has no first responder.
    if (respondsToSelector(action)) {
        return const_cast<NSApplication*>(this);
    }
    if (m_delegateObject && m_delegateObject->respondsToSelector(action)) {
        return m_delegateObject.get();
    }
    return nullptr;
}

BOOL NSApplication::sendAction_to_from(SEL action, NSObject* target, NSObject* sender) {
    NSObject* t = targetForAction_to_from(action, target, sender);
    if (!t) {
        return NO;
    }
    // The action may tear down the menu or window that owns the target or the sender, so both are
    // held during the call.
    NSRef<NSObject> hold(t), holdSender(sender);
    const NSMethod* m = t->GetClass()->methodForSelector(action);
    // A method declared without arguments is called without the sender; all others receive it.
    if (m && m->argCount == 0) {
        return t->performSelector(action, {}) ? YES : NO;
    }
    return t->performSelector_withObject(action, sender) ? YES : NO;
}

// Notifies the delegate, then ends the process with status 0, unless an exit hook is set. With a
// hook, the run loop is stopped, the hook is called and control returns to the caller. The flag
// turns a terminate call made from within the delegate's handler into a no-op.
void NSApplication::terminate(NSObject*) {
    if (m_terminating) {
        return;
    }
    m_terminating = true;
    NSRef<NSNotification> n = NSNotification::notificationWithName_object_userInfo(
        NSSTR("NSApplicationWillTerminateNotification"), this, nullptr);
    if (NSApplicationDelegate* d = Delegate()) {
        d->applicationWillTerminate(n);
    }
    if (ExitHook()) {
        stop(nullptr);
        // Runs a copy, so the hook may replace the stored one without destroying the function
        // being executed.
        std::function<void()> hook = ExitHook();
        hook();
        m_terminating = false;
        return;
    }
    std::exit(0);
}

void NSApplication::HandleReopen() {
    bool visible = false;
    for (auto& w : m_windows) {
        visible = visible || w->isVisible();
    }
    BOOL handle = YES;
    if (NSApplicationDelegate* d = Delegate()) {
        handle = d->applicationShouldHandleReopen_hasVisibleWindows(this, visible);
    }
    // The first registered window is shown only when none is visible and the delegate, if there is
    // one, has agreed.
    if (handle && !visible && !m_windows.empty()) {
        m_windows.front()->makeKeyAndOrderFront(nullptr);
    }
}

// The limit of 1e10 seconds is over 300 years, so a pass ends through stop or because the mode has
// nothing left to wait for. In the second case the loop breaks, as it would otherwise spin.
void NSApplication::run() {
    m_running = true;
    while (m_running) {
        CFRunLoopRunResult r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false);
        if (r == kCFRunLoopRunFinished) {
            break;
        }
    }
    m_running = false;
}
// Both steps are needed: the flag ends the loop in run, and CFRunLoopStop makes the wait in
// progress return so that the flag is looked at.
void NSApplication::stop(NSObject*) {
    m_running = false;
    CFRunLoopStop(CFRunLoopGetMain());
}

void NSApplication::postEvent_atStart(NSEvent* e, BOOL atStart) {
    if (!e) {
        return;
    }
    if (atStart) {
        m_queue.push_front(NSRef<NSEvent>(e));
    } else {
        m_queue.push_back(NSRef<NSEvent>(e));
    }
    if (EventSource()) {
        // Signalling only marks the source as ready; the wake-up is what gets a sleeping run loop
        // to notice it.
        CFRunLoopSourceSignal(EventSource());
        CFRunLoopWakeUp(CFRunLoopGetMain());
    }
}

NSRef<NSEvent> NSApplication::nextEventMatchingMask_untilDate_inMode_dequeue(unsigned long long mask, NSDate* limit,
                                                                              const NSString* mode, BOOL dequeue) {
    // Returns the first queued event whose type is in the mask, waiting if there is none. Each
    // round scans the queue, checks the deadline and then runs the loop once. A date already past
    // still gets one scan, and a null date sets no deadline.
    TrackingDepth()++;
    NSRef<NSEvent> found;
    for (int idle = 0;; ++idle) {
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            // Each event type has its own bit: type 6 matches when the mask contains 1 << 6 = 64.
            // The & 63 keeps the shift within the 64-bit mask.
            if (mask & (1ull << unsigned((*it)->type() & 63))) {
                found = *it;
                if (dequeue) {
                    m_queue.erase(it);
                }
                break;
            }
        }
        if (found || (limit && limit->timeIntervalSinceNow() <= 0)) {
            break;
        }
        // The tracking mode is used when it is asked for by name; a null or other mode name falls
        // back to the default mode.
        CFStringRef m = mode ? (CFStringRef)CFSTR("NSEventTrackingRunLoopMode") : kCFRunLoopDefaultMode;
        if (mode && mode->Text() != "NSEventTrackingRunLoopMode") {
            m = kCFRunLoopDefaultMode;
        }
        if (IdleHook()) {
            // A driver feeds the events: it runs before each wait; when it has nothing more
            // the tracking is given up.
            size_t before = m_queue.size();
            std::function<void()> hook = IdleHook();
            hook();
            CFRunLoopRunInMode(m, 0, true);
            // idle counts all rounds, so the first three (0, 1 and 2) never give up. From the
            // fourth on, a round in which the hook and the run loop leave the queue length
            // unchanged ends the wait with a null result.
            if (m_queue.size() == before && idle > 2) {
                break;
            }
            continue;
        }
        double wait = limit ? std::max(0.0, std::min(1e10, limit->timeIntervalSinceNow())) : 1e10;
        // The final true makes the call return after one handled source, so a posted event leads
        // straight to a new scan.
        CFRunLoopRunInMode(m, wait, true);
    }
    TrackingDepth()--;
    return found;
}

void NSApplication::sendEvent(NSEvent* e) {
    if (e && e->window()) {
        e->window()->sendEvent(e);
    }
}

void NSApplication::DispatchQueuedEvents() {
    while (!m_queue.empty()) {
        // The event is taken off the queue before it is sent, because its handler may post events
        // or run a tracking loop that removes others. Events posted meanwhile are dispatched in
        // this same loop.
        NSRef<NSEvent> e = m_queue.front();
        m_queue.pop_front();
        sendEvent(e);
    }
}

// ---- NSApplicationMain ----

void NSAwakeInterface(const NSInterfaceFile& nib) {
    // Iterates over a copy, which holds a reference to each object, so an awakeFromNib that
    // changes the interface's list does not disturb the loop.
    std::vector<NSRef<NSObject>> objects = nib.objects;
    for (auto& o : objects) {
        if (NSResponder* r = NSDynamicCast<NSResponder>(o.get())) {
            r->awakeFromNib();
        } else if (NSNibAwaking* a = dynamic_cast<NSNibAwaking*>(o.get())) {
            a->awakeFromNib();
        }
    }
}

int NSApplicationMain(int, const char**) {
    NSBundle* bundle = NSBundle::mainBundle();
    NSString* principal = bundle ? NSDynamicCast<NSString>(bundle->objectForInfoDictionaryKey(NSSTR("NSPrincipalClass"))) : nullptr;
    NSString* nib = bundle ? NSDynamicCast<NSString>(bundle->objectForInfoDictionaryKey(NSSTR("NSMainNibFile"))) : nullptr;
    // The subclass instance must be in place before sharedApplication runs, which would otherwise
    // create a plain NSApplication. The subclass check is what makes the static_cast below valid.
    if (principal && !NSApp) {
        const NSClass* cls = NSClassFromString(principal);
        if (!cls || !cls->isSubclassOfClass(NSApplication::StaticClass()) || !cls->create) {
            NSLog(NSSTR("NSApplicationMain: the principal class %s is no application class"), principal->UTF8String());
            return 1;
        }
        NSApp = static_cast<NSApplication*>(cls->create());
    }
    NSApplication* app = NSApplication::sharedApplication();
    // Never deleted, since the test channel is given this pointer. Without a main nib name it
    // stays empty, and startup goes on.
    static NSInterfaceFile* mainNib = new NSInterfaceFile;
    if (nib) {
        NSRef<NSString> path = bundle->pathForResource_ofType(nib, NSSTR("xib"));
        std::string error;
        if (!path || !NSLoadInterfaceFile(path->Text(), app, *mainNib, error)) {
            NSLog(NSSTR("NSApplicationMain: the interface file %s cannot be loaded: %s"), nib->UTF8String(),
                  error.empty() ? "not found" : error.c_str());
            return 1;
        }
    }
    HxAppKit::SetChannelInterface(mainNib);
    // Known to the broker as running (a quit request then reaches terminate:).
    NSRunningApplication::RegisterWithBroker();
    if (const char* channel = std::getenv("HX_MAC_TEST_CHANNEL")) {
        HxAppKit::StartChannel(channel);
    }
    // Objects are woken before the delegate hears that launching finished, so its handler can
    // count on their awakeFromNib having run.
    NSAwakeInterface(*mainNib);
    NSRef<NSNotification> n = NSNotification::notificationWithName_object_userInfo(
        NSSTR("NSApplicationDidFinishLaunchingNotification"), app, nullptr);
    if (NSApplicationDelegate* d = dynamic_cast<NSApplicationDelegate*>(app->delegate())) {
        d->applicationDidFinishLaunching(n);
    }
    HxAppKit::StartScreen();
    app->run();
    return 0;
}

// ---- The test channel's calls ----

namespace HxAppKit {

// Only queues the event: the window sees it when the run loop or a tracking loop next takes
// events, not before this returns.
void PostMouse(NSWindow* w, NSEventType type, NSPoint p) {
    NSApplication* app = NSApplication::sharedApplication();
    app->postEvent_atStart(NSEvent::mouseEventWithType_location_window(type, p, w), NO);
}

// Walks the menus one title at a time: "File/Open" finds "File" in the main menu, then "Open" in
// its submenu. A title that itself contains a slash cannot be reached. The result is that of
// sending the action.
bool ChooseMenuItem(const std::string& titlePath) {
    if (!NSApp || !NSApp->mainMenu() || titlePath.empty() || titlePath.size() > 1024) {
        return false;
    }
    NSMenu* menu = NSApp->mainMenu();
    NSMenuItem* item = nullptr;
    size_t start = 0;
    for (;;) {
        size_t slash = titlePath.find('/', start);
        std::string part = titlePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // The previous item had no submenu although the path goes on.
        if (!menu) {
            return false;
        }
        item = menu->itemWithTitle(NSString::stringWithUTF8String(part.c_str()));
        if (!item) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        menu = item->submenu();
        start = slash + 1;
    }
    if (!item->isEnabled() || item->hasSubmenu()) {
        return false;
    }
    return NSApp->sendAction_to_from(item->action(), item->target(), item);
}

namespace {

// Depth-first search that returns the first match, a parent before its children. The depth limit
// bounds the recursion.
NSView* ViewWithIdentifier(NSView* v, const std::string& identifier, int depth) {
    if (!v || depth > 64) {
        return nullptr;
    }
    if (v->identifier() && v->identifier()->Text() == identifier) {
        return v;
    }
    for (const NSRef<NSView>& sub : v->Subviews()) {
        if (NSView* found = ViewWithIdentifier(sub.get(), identifier, depth + 1)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

// Looks the name up among the interface file's outlets first, then as a view identifier in the
// registered windows. When nothing is found, out is left as it was.
bool QueryControl(const NSInterfaceFile& nib, const std::string& outlet, ControlState& out) {
    NSView* v = NSDynamicCast<NSView>(nib.Named(outlet));
    if (!v && NSApp) {
        NSArray* windows = NSApp->windows();
        for (NSUInteger i = 0; !v && i < windows->count(); ++i) {
            if (NSWindow* w = NSDynamicCast<NSWindow>(windows->objectAtIndex(i))) {
                v = ViewWithIdentifier(w->contentView(), outlet, 0);
            }
        }
    }
    if (!v) {
        return false;
    }
    out = ControlState{};
    out.hidden = v->isHidden();
    out.alpha = v->alphaValue();
    out.frame = v->frame();
    out.enabled = true;
    if (NSControl* c = NSDynamicCast<NSControl>(v)) {
        out.value = c->doubleValue();
        out.enabled = c->isEnabled();
        if (c->cell() && c->cell()->title()) {
            out.title = c->cell()->title()->Text();
        }
        // A text field reports its string value, replacing the cell title taken above.
        if (NSTextField* t = NSDynamicCast<NSTextField>(v)) {
            out.title = t->stringValue()->Text();
        }
    } else if (NSRef<NSObject> value = v->accessibilityValue()) {
        if (const NSNumber* n = NSDynamicCast<NSNumber>(value.get())) {
            out.value = n->doubleValue();
        }
    }
    return true;
}

bool Screenshot(NSWindow* w, const std::string& hostPath) {
    if (!w) {
        return false;
    }
    // Composing first draws pending changes, so the picture shows the current state and not the
    // last frame.
    hx::gfx::SurfacePtr s = w->Compose();
    return s && s->WritePng(hostPath);
}

}  // namespace HxAppKit
