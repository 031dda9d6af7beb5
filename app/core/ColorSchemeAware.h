// Implemented by widgets that restyle themselves when the colour scheme changes (see tools::redrawView).
#pragma once

class ColorSchemeAware {
public:
    virtual ~ColorSchemeAware() = default;
    virtual void onColorSchemeChanged() = 0;
};
