// What a window's content view (and its search bar) is told by the ModalWindow that holds it.
#pragma once

class ModalWindowContent {
public:
    virtual ~ModalWindowContent() = default;
    virtual void onWindowWillClose() {}
    virtual void onWindowBecameMain() {}
    virtual void onWindowResignMain() {}
    // False keeps the window open when the user asks to close it.
    virtual bool onWindowCanClose() { return true; }
};
