// The interface file: the stand-in's own XML schema (see docs/architecture.md), read with
// TinyXML. Every class, attribute, number, reference, outlet and selector is checked; a fault
// gives its line and nothing of the file is installed.
#include <AppKit/AppKit.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include <tinyxml.h>

#include "mac/XmlText.h"

#include "platform/mac/system/Sandbox.h"

namespace {

// Builds windows, views, menus and plain objects from an XML text and wires them together. The
// loader checks size and encoding, parses, and runs a reader that makes the objects in a first
// pass and connects outlets, actions, delegate and menu in a second, so a connection may name an
// object declared later. Each step returns false after recording an error, which stops the read.
// The application gets its delegate, menu and windows only after the read has succeeded; ownership
// then goes to the caller and the visible windows are shown.
constexpr int kNibMaxDepth = 32;
// Compared with the length of made.objects, which holds slider cells and menu items as well as
// views, windows and plain objects.
constexpr size_t kNibMaxObjects = 4096;
// This is 4194304 bytes. It is tested while the file is read and again before parsing.
constexpr size_t kNibMaxFileBytes = 4 << 20;

// Holds the state of one read and is used for one document only: ids, objects and the error text
// pile up in it and are never reset. The delegate, menu and windows wait here until the loader
// installs them.
struct NibReader {
    NSObject* owner;
    NSInterfaceFile made;
    // These pointers own nothing. They stay valid because made.objects holds a reference to each
    // object that has an id.
    std::map<std::string, NSObject*> ids;
    std::string error;
    NSRef<NSObject> delegate;
    NSRef<NSMenu> mainMenu;
    std::vector<NSRef<NSWindow>> windows;
    // Also without ownership; the loader shows these windows while the objects moved to its caller
    // keep them alive.
    std::vector<NSWindow*> visibleWindows;

    // Returns false in all cases, so that a check can record its fault and leave in one statement.
    // The text replaces any earlier one, so a caller must not call this again for a fault already
    // recorded. Without an element the line is given as 0.
    bool Fail(const TiXmlElement* e, const std::string& why) {
        error = "line ";
        error += std::to_string(e ? e->Row() : 0);
        error += ": ";
        error += why;
        return false;
    }

    // A missing attribute succeeds and leaves out untouched, so the value the caller put there is
    // the default. Bool works the same way. The limits lo and hi are themselves allowed.
    bool Number(const TiXmlElement* e, const char* name, double& out, double lo, double hi) {
        const char* t = e->Attribute(name);
        if (!t) {
            return true;
        }
        char* end = nullptr;
        double v = std::strtod(t, &end);
        // The number must fill the attribute: an empty text stops at its start, and "12px" stops
        // before its end. The test for a finite value is needed because strtod also reads "nan"
        // and "inf".
        if (end == t || *end != 0 || !std::isfinite(v) || v < lo || v > hi) {
            return Fail(e, std::string("the attribute ") + name + " is not a number in range");
        }
        out = v;
        return true;
    }
    bool Bool(const TiXmlElement* e, const char* name, bool& out) {
        const char* t = e->Attribute(name);
        if (!t) {
            return true;
        }
        std::string s = t;
        // The match is exact, so "Yes" or "TRUE" is a fault and does not quietly read as no.
        if (s == "yes" || s == "YES" || s == "true" || s == "1") {
            out = true;
        } else if (s == "no" || s == "NO" || s == "false" || s == "0") {
            out = false;
        } else {
            return Fail(e, std::string("the attribute ") + name + " is not yes or no");
        }
        return true;
    }
    // Reads x, y, width and height, as in "10 20 300 40". A missing frame is no fault here; has
    // tells the caller, since a window requires one and a view does not.
    bool Frame(const TiXmlElement* e, NSRect& r, bool& has) {
        const char* t = e->Attribute("frame");
        has = t != nullptr;
        if (!t) {
            return true;
        }
        double v[4];
        const char* p = t;
        for (double& x : v) {
            char* end = nullptr;
            // Each number begins where the last one ended, and strtod skips the blanks between
            // them. A comma stops it at once and is reported.
            x = std::strtod(p, &end);
            // The limit of 100000 is below the one in NSView::setFrame, so a frame accepted here
            // is not silently refused there.
            if (end == p || !std::isfinite(x) || std::fabs(x) > 100000) {
                return Fail(e, "the frame is not four numbers");
            }
            p = end;
        }
        while (*p == ' ') {
            ++p;
        }
        if (*p != 0 || v[2] < 0 || v[3] < 0) {
            return Fail(e, "the frame is not four numbers with a size that is not negative");
        }
        r = NSMakeRect(v[0], v[1], v[2], v[3]);
        return true;
    }
    bool Color(const TiXmlElement* e, NSRef<NSColor>& out) {
        const char* t = e->Attribute("color");
        if (!t) {
            return true;
        }
        // The alpha starts at 1, so "1 0 0" is an opaque red. Without the attribute out is left as
        // it was, which tells the caller to keep the view's own colour.
        double v[4] = {0, 0, 0, 1};
        const char* p = t;
        int n = 0;
        for (; n < 4; ++n) {
            char* end = nullptr;
            double x = std::strtod(p, &end);
            if (end == p) {
                break;
            }
            if (!std::isfinite(x) || x < 0 || x > 1) {
                return Fail(e, "a colour component is outside 0 to 1");
            }
            v[n] = x;
            p = end;
        }
        // Fewer than three numbers, a fifth one or stray text after the last all end here.
        if (n < 3 || *p != 0) {
            return Fail(e, "the colour is not three or four components");
        }
        out = NSColor::colorWithCalibratedRed_green_blue_alpha(v[0], v[1], v[2], v[3]);
        return true;
    }

    // A missing attribute gives null and succeeds, while a name that finds no image is a fault. A
    // null result with true therefore means that none was asked for.
    bool Image(const TiXmlElement* e, const char* attr, NSImage*& out) {
        out = nullptr;
        const char* t = e->Attribute(attr);
        if (!t) {
            return true;
        }
        out = NSImage::imageNamed(NSString::stringWithUTF8String(t));
        if (!out) {
            return Fail(e, std::string("there is no image named ") + t);
        }
        return true;
    }

    // Every attribute of an element must be one its kind knows (a misspelt one is a fault).
    bool KnownAttributes(const TiXmlElement* e, std::initializer_list<const char*> known) {
        for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
            bool ok = false;
            for (const char* k : known) {
                ok = ok || std::strcmp(a->Name(), k) == 0;
            }
            if (!ok) {
                return Fail(e, std::string("unknown attribute ") + a->Name());
            }
        }
        return true;
    }

    // Makes one object from its class attribute and records it. Only a registered class that can
    // be created passes, and it must descend from base unless base is null. Callers rely on that
    // check when they cast the result without testing it.
    bool Make(const TiXmlElement* e, const NSClass* base, NSRef<NSObject>& out) {
        const char* cls = e->Attribute("class");
        if (!cls) {
            return Fail(e, "an object without a class");
        }
        const NSClass* c = NSClassFromString(cls);
        if (!c || !c->create) {
            return Fail(e, std::string("unknown class ") + cls);
        }
        if (c->isSubclassOfClass(NSApplication::StaticClass())) {
            return Fail(e, "the application is the file's owner, not one of its objects");
        }
        if (base && !c->isSubclassOfClass(base)) {
            return Fail(e, std::string("the class ") + cls + " is not a " + base->name);
        }
        if (made.objects.size() >= kNibMaxObjects) {
            return Fail(e, "too many objects");
        }
        // The new object comes with a reference that passes to out; Adopt takes it over without
        // adding another.
        out = NSRef<NSObject>::Adopt(c->create());
        if (!out) {
            return Fail(e, std::string("the class ") + cls + " cannot be made");
        }
        // Recorded before its id, so that the plain pointers stored below refer to an object that
        // is already held.
        made.objects.push_back(out);
        if (const char* id = e->Attribute("id")) {
            // Ids are what outlets, targets and Named look objects up by, so a second use would
            // make them ambiguous.
            if (ids.count(id)) {
                return Fail(e, std::string("the id ") + id + " is used twice");
            }
            ids[id] = out.get();
            // The map goes with the reader; this list travels with the result, so that Named can
            // answer after loading.
            made.names.push_back({id, out.get()});
            if (NSView* v = NSDynamicCast<NSView>(out.get())) {
                v->SetOutletName(id);
            }
        }
        return true;
    }

    // Applies the attributes common to views and then those of the particular kind. The flags and
    // numbers are checked whatever the kind, but take effect only where the kind has a use for
    // them.
    bool ViewProperties(const TiXmlElement* e, NSView* v) {
        NSRect r;
        bool has = false;
        bool hidden = false, enabled = true, bordered = true, wantsLayer = false;
        // These are the defaults for attributes left out. The -1 for the button type lies outside
        // the allowed 0 to 7 and so marks it as absent.
        double alpha = 1, rotation = 0, state = 0, minV = 0, maxV = 1, value = 0, type = -1, size = 12;
        if (!Frame(e, r, has) || !Bool(e, "hidden", hidden) || !Number(e, "alpha", alpha, 0, 1) ||
            !Number(e, "rotation", rotation, -1e6, 1e6) || !Bool(e, "enabled", enabled) ||
            !Bool(e, "bordered", bordered) || !Bool(e, "wantsLayer", wantsLayer) || !Number(e, "state", state, 0, 1) || !Number(e, "min", minV, -1e9, 1e9) ||
            !Number(e, "max", maxV, -1e9, 1e9) || !Number(e, "value", value, -1e9, 1e9) ||
            !Number(e, "buttonType", type, 0, 7) || !Number(e, "fontSize", size, 1, 512)) {
            return false;
        }
        if (has) {
            v->setFrame(r);
        }
        v->setHidden(hidden);
        v->setAlphaValue(alpha);
        v->setWantsLayer(wantsLayer);
        if (rotation != 0) {
            v->setFrameCenterRotation(rotation);
        }
        NSControl* c = NSDynamicCast<NSControl>(v);
        if (c) {
            c->setEnabled(enabled);
        }
        if (NSButton* b = NSDynamicCast<NSButton>(v)) {
            NSImage *img, *alt;
            if (!Image(e, "image", img) || !Image(e, "alternateImage", alt)) {
                return false;
            }
            if (type >= 0) {
                // The cast drops a fraction, so 2.7 selects type 2; the state below is cut in the
                // same way.
                b->setButtonType(NSButtonType(type));
            }
            b->setBordered(bordered);
            if (const char* t = e->Attribute("title")) {
                b->setTitle(NSString::stringWithUTF8String(t));
            }
            b->setImage(img);
            b->setAlternateImage(alt);
            b->setState(NSInteger(state));
        } else if (NSSlider* s = NSDynamicCast<NSSlider>(v)) {
            // Equal ends are allowed; the slider cell treats an empty range as a case of its own
            // when it places the knob.
            if (minV > maxV) {
                return Fail(e, "the minimum is above the maximum");
            }
            if (const char* cellClass = e->Attribute("cellClass")) {
                const NSClass* cc = NSClassFromString(cellClass);
                if (!cc || !cc->create || !cc->isSubclassOfClass(NSSliderCell::StaticClass())) {
                    return Fail(e, std::string("unknown slider cell class ") + cellClass);
                }
                // The cast is sound because the class was just found to descend from NSSliderCell.
                NSRef<NSCell> cell = NSRef<NSCell>::Adopt(static_cast<NSCell*>(cc->create()));
                s->setCell(cell);
                made.objects.push_back(cell);  // a cell of the file is woken too
                // The earlier setEnabled went to the cell that has just been replaced, so it is
                // repeated for the new one.
                s->setEnabled(enabled);
            }
            s->setMinValue(minV);
            s->setMaxValue(maxV);
            // The value comes after both ends because the cell holds it within the range it has at
            // that moment: 50 set while the range was still 0 to 1 would become 1, and widening it
            // afterwards would not bring 50 back.
            s->setDoubleValue(value);
        } else if (NSTextField* t = NSDynamicCast<NSTextField>(v)) {
            NSRef<NSColor> color;
            if (!Color(e, color)) {
                return false;
            }
            if (color) {
                t->setTextColor(color);
            }
            if (const char* f = e->Attribute("font")) {
                t->setFont(NSFont::fontWithName_size(NSString::stringWithUTF8String(f), size));
            }
            if (const char* s = e->Attribute("text")) {
                t->setStringValue(NSString::stringWithUTF8String(s));
            }
        } else if (NSImageView* iv = NSDynamicCast<NSImageView>(v)) {
            NSImage* img;
            if (!Image(e, "image", img)) {
                return false;
            }
            iv->setImage(img);
        }
        return true;
    }

    // Builds the child views of an element, each with its own subtree first. A window starts at
    // depth 0 and each view calls this for its children even if it has none, so a chain of 32
    // nested views passes and the 33rd is a fault. The limit also bounds the recursion.
    bool Views(const TiXmlElement* parentElement, NSView* parent, int depth) {
        if (depth > kNibMaxDepth) {
            return Fail(parentElement, "views nest too deeply");
        }
        for (const TiXmlElement* e = parentElement->FirstChildElement(); e; e = e->NextSiblingElement()) {
            if (std::string(e->Value()) != "view") {
                return Fail(e, std::string("unexpected element ") + e->Value() + " among views");
            }
            NSRef<NSObject> o;
            if (!KnownAttributes(e, {"class", "id", "frame", "hidden", "alpha", "rotation", "enabled", "bordered", "state",
                                     "min", "max", "value", "buttonType", "fontSize", "font", "color", "text", "title",
                                     "image", "alternateImage", "cellClass", "wantsLayer"}) ||
                !Make(e, NSView::StaticClass(), o)) {
                return false;
            }
            // Make has checked the class against NSView, so no test is needed here.
            NSView* v = static_cast<NSView*>(o.get());
            if (!ViewProperties(e, v) || !Views(e, v, depth + 1)) {
                return false;
            }
            // Views are added in document order, so a later sibling lies above an earlier one and
            // is hit first. The subtree is complete by now, and addSubview passes the window on to
            // all of it.
            parent->addSubview(v);
        }
        return true;
    }

    // Makes a window with its tree of views. It is neither shown nor registered here; both wait
    // until the whole document has been read.
    bool Window(const TiXmlElement* e) {
        NSRef<NSObject> o;
        if (!KnownAttributes(e, {"class", "id", "frame", "title", "visible"}) || !Make(e, NSWindow::StaticClass(), o)) {
            return false;
        }
        NSWindow* w = static_cast<NSWindow*>(o.get());
        NSRect r;
        bool has = false;
        bool visible = false;
        if (!Frame(e, r, has) || !Bool(e, "visible", visible)) {
            return false;
        }
        // A window without a frame is a fault, where a view without one simply keeps the frame it
        // was made with.
        if (!has || r.size.width < 1 || r.size.height < 1 || r.size.width > 8192 || r.size.height > 8192) {
            return Fail(e, "a window needs a frame of 1 to 8192 points a side");
        }
        w->setFrame(r);
        // A window class may bring its own content view, which is then used. Otherwise a plain one
        // is put in, and the frame is set again so that it is applied with the content view in
        // place.
        if (!w->contentView()) {
            w->setContentView(NSNew<NSView>());
            w->setFrame(r);
        }
        if (const char* t = e->Attribute("title")) {
            w->setTitle(NSString::stringWithUTF8String(t));
        }
        if (const char* id = e->Attribute("id")) {
            // Make gives outlet names to views only, so a window gets its own here.
            w->SetOutletName(id);
        }
        if (!Views(e, w->contentView(), 0)) {
            return false;
        }
        windows.push_back(NSRef<NSWindow>(w));
        if (visible) {
            visibleWindows.push_back(w);
        }
        return true;
    }

    // Fills menu from the item elements and calls itself for a submenu. It runs in the second
    // pass, when ids is complete, so a target may be declared anywhere in the document. The main
    // menu has depth 0, which allows 32 levels of submenus below it.
    bool Menu(const TiXmlElement* e, NSMenu* menu, int depth) {
        if (depth > kNibMaxDepth) {
            return Fail(e, "menus nest too deeply");
        }
        for (const TiXmlElement* i = e->FirstChildElement(); i; i = i->NextSiblingElement()) {
            if (std::string(i->Value()) != "item") {
                return Fail(i, std::string("unexpected element ") + i->Value() + " in a menu");
            }
            if (made.objects.size() >= kNibMaxObjects) {
                return Fail(i, "too many objects");
            }
            const char* title = i->Attribute("title");
            const char* key = i->Attribute("key");
            double tag = 0;
            // The tag must fit a signed 32-bit integer; without one it is 0.
            if (!title || !Number(i, "tag", tag, -2147483648.0, 2147483647.0)) {
                // Two faults lead here. A missing title has recorded nothing yet, while a bad tag
                // has already left its own message, which must not be overwritten.
                return error.empty() ? Fail(i, "a menu item without a title") : false;
            }
            NSRef<NSMenuItem> item = NSNew<NSMenuItem>(NSString::stringWithUTF8String(title), SEL(),
                                                       NSString::stringWithUTF8String(key ? key : ""));
            item->setTag(NSInteger(tag));
            if (const char* a = i->Attribute("action")) {
                if (!SelectorKnown(a, nullptr)) {
                    return Fail(i, std::string("no object answers the selector ") + a);
                }
                item->setAction(NSInternSelector(a));
            }
            if (const char* t = i->Attribute("target")) {
                auto it = ids.find(t);
                if (it == ids.end()) {
                    return Fail(i, std::string("unknown target ") + t);
                }
                item->setTarget(it->second);
            }
            // Counts the item towards the object limit and keeps it with the other objects of the
            // file.
            made.objects.push_back(item);
            if (const TiXmlElement* sub = i->FirstChildElement("menu")) {
                // A submenu without a title takes that of its item. Only the first menu element
                // inside an item is read.
                NSRef<NSMenu> m = NSNew<NSMenu>(NSString::stringWithUTF8String(sub->Attribute("title") ? sub->Attribute("title") : title));
                if (!Menu(sub, m, depth + 1)) {
                    return false;
                }
                item->setSubmenu(m);
            }
            menu->addItem(item);
        }
        return true;
    }

    // A selector some object of the file, the owner or the delegate answers (for actions that
    // go up the responder chain), or the given target answers.
    bool SelectorKnown(const char* text, NSObject* target) {
        // With a target, that object alone has to answer. Without one, a single answer from the
        // owner or from an object made so far is enough, so this catches a misspelt selector but
        // does not promise that the receiver at run time will answer.
        SEL s = NSInternSelector(text);
        if (target) {
            return target->respondsToSelector(s);
        }
        if (owner && owner->respondsToSelector(s)) {
            return true;
        }
        for (auto& o : made.objects) {
            if (o->respondsToSelector(s)) {
                return true;
            }
        }
        return false;
    }

    // Finds the object an attribute names. Null is returned only after an error has been recorded,
    // so callers just return false.
    NSObject* Ref(const TiXmlElement* e, const char* attr) {
        const char* t = e->Attribute(attr);
        if (!t) {
            Fail(e, std::string("the attribute ") + attr + " is missing");
            return nullptr;
        }
        // The word "owner" is taken before the ids are searched, so an object with that id cannot
        // be reached through this function.
        if (std::string(t) == "owner") {
            if (!owner) {
                Fail(e, "there is no owner");
            }
            return owner;
        }
        auto it = ids.find(t);
        if (it == ids.end()) {
            Fail(e, std::string("unknown object ") + t);
            return nullptr;
        }
        return it->second;
    }

    // Goes over the root's children twice. The first pass makes objects and windows and refuses
    // unknown elements; the second can then take each remaining kind as known and resolve
    // references in any order.
    bool Read(const TiXmlElement* root) {
        if (std::string(root->Value()) != "interface") {
            return Fail(root, "the root element is not interface");
        }
        // Objects first, then the connections that refer to them.
        for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
            std::string kind = e->Value();
            if (kind == "object") {
                NSRef<NSObject> o;
                if (!KnownAttributes(e, {"class", "id"}) || !Make(e, nullptr, o)) {
                    return false;
                }
            } else if (kind == "window") {
                if (!Window(e)) {
                    return false;
                }
            } else if (kind != "outlet" && kind != "action" && kind != "menu" && kind != "delegate") {
                return Fail(e, "unknown element " + kind);
            }
        }
        for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
            std::string kind = e->Value();
            if (kind == "outlet") {
                NSObject* src = Ref(e, "source");
                // The destination is looked up only if the source was found, so that the message
                // for the first fault is kept.
                NSObject* dst = src ? Ref(e, "destination") : nullptr;
                const char* name = e->Attribute("name");
                if (!src || !dst) {
                    return false;
                }
                // Outlets belong to a separate interface that an object may or may not have, hence
                // the dynamic cast. An object without it, a missing name and a name it refuses are
                // all reported as an unknown outlet.
                NSOutletOwner* oo = dynamic_cast<NSOutletOwner*>(src);
                if (!name || !oo || !oo->SetOutlet(name, dst)) {
                    return Fail(e, std::string("unknown outlet ") + (name ? name : ""));
                }
            } else if (kind == "action") {
                NSObject* sender = Ref(e, "sender");
                const char* sel = e->Attribute("selector");
                if (!sender) {
                    return false;
                }
                NSControl* c = NSDynamicCast<NSControl>(sender);
                if (!c || !sel) {
                    return Fail(e, "an action needs a control as its sender and a selector");
                }
                NSObject* target = nullptr;
                // A missing target and "firstResponder" both leave target null. The control then
                // passes null to the application when it sends the action, and SelectorKnown
                // accepts an answer from any of the objects it searches.
                if (e->Attribute("target") && std::string(e->Attribute("target")) != "firstResponder") {
                    target = Ref(e, "target");
                    if (!target) {
                        return false;
                    }
                }
                if (!SelectorKnown(sel, target)) {
                    return Fail(e, std::string("no object answers the selector ") + sel);
                }
                // A control has one action and one target, so a second action element for the same
                // sender replaces the first.
                c->setAction(NSInternSelector(sel));
                c->setTarget(target);
            } else if (kind == "delegate") {
                NSObject* d = Ref(e, "object");
                if (!d) {
                    return false;
                }
                // A later delegate element replaces an earlier one, whereas a second main menu is
                // a fault.
                delegate = d;
            } else if (kind == "menu") {
                if (mainMenu) {
                    return Fail(e, "a second main menu");
                }
                mainMenu = NSNew<NSMenu>(NSSTR("Main Menu"));
                if (!Menu(e, mainMenu, 0)) {
                    return false;
                }
            }
        }
        return true;
    }
};

}  // namespace

// Returns the object made with that id, or null. The pointer is borrowed: it lasts as long as the
// object does, which the objects list of this result ensures while it is kept.
NSObject* NSInterfaceFile::Named(const std::string& name) const {
    for (auto& [n, o] : names) {
        if (n == name) {
            return o;
        }
    }
    return nullptr;
}

// Loads from text already in memory. On failure it returns false with a message in error and
// leaves out unchanged; on success error is empty. The cheap checks on size and encoding come
// before the parser sees the text.
bool NSLoadInterfaceText(const std::string& xml, NSObject* owner, NSInterfaceFile& out, std::string& error) {
    error.clear();
    if (xml.size() > kNibMaxFileBytes) {
        error = "the file is too large";
        return false;
    }
    if (!MacSystem::XmlTextIsSafe(xml.c_str(), xml.size())) {
        error = "the file is not UTF-8 text";
        return false;
    }
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error() || !doc.RootElement()) {
        error = "line " + std::to_string(doc.ErrorRow()) + ": " + (doc.ErrorDesc() ? doc.ErrorDesc() : "not XML");
        return false;
    }
    NibReader r{owner, {}, {}, {}, {}, {}, {}};
    if (!r.Read(doc.RootElement())) {
        error = r.error;
        return false;  // everything made is released with the reader
    }
    // Only an owner that is an application receives the delegate, main menu and windows. With
    // another owner the objects are still handed over and the visible windows still shown.
    NSApplication* app = NSDynamicCast<NSApplication>(owner);
    if (app) {
        // A document without a delegate or menu leaves the application's present one in place.
        if (r.delegate) {
            app->setDelegate(r.delegate);
        }
        if (r.mainMenu) {
            app->setMainMenu(r.mainMenu);
        }
    }
    for (auto& w : r.windows) {
        if (app) {
            app->RegisterWindow(w);
        }
    }
    // From here the caller owns the objects and must keep out for as long as it uses them, since
    // the names in it are plain pointers.
    out = std::move(r.made);
    // Windows marked visible are shown once everything is connected.
    for (NSWindow* w : r.visibleWindows) {
        w->orderFront(nullptr);
    }
    return true;
}

// Maps the path into the sandbox, reads the whole file and passes it to NSLoadInterfaceText. A
// path that cannot be mapped is never opened.
bool NSLoadInterfaceFile(const std::string& macPath, NSObject* owner, NSInterfaceFile& out, std::string& error) {
    std::string host;
    if (!MacSystem::SandboxMapPath(macPath, host)) {
        error = "the file is outside the sandbox";
        return false;
    }
    FILE* f = std::fopen(host.c_str(), "rb");
    if (!f) {
        error = "the file cannot be opened";
        return false;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
        // Reading stops soon after the limit, at most one buffer of 65536 bytes beyond it, so a
        // huge file is not drawn into memory. The text is then still too long, and
        // NSLoadInterfaceText reports that.
        if (text.size() > kNibMaxFileBytes) {
            break;
        }
    }
    std::fclose(f);
    return NSLoadInterfaceText(text, owner, out, error);
}
