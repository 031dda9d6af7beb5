// Registers the configuration and scheduling windows with the window framework under the interface names the
// hub's openers use ("NewContact", "GreetingsWindow", "AboutWindowVCE", ...), so that the hub's switchTo
// operations open them. Call once at start, after the application object exists. Main thread only.
#pragma once

void registerConfigurationWindows();
