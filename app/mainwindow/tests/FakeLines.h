// Recording fakes of the lines and the line manager as the main window's controls see them.
#pragma once

#include "app/mainwindow/MwLines.h"

#include <QStringList>

class FakeUiLine : public IUiLine {
public:
    explicit FakeUiLine(int index) : index(index) {}
    int index;
    bool canOpen = true;
    bool current = false;
    QString tooltip = "Ann 201";
    LineButton* button = nullptr;

    int lineIndex() const override { return index; }
    bool canOpenLine() const override { return canOpen; }
    QString getCallTooltip() const override { return tooltip; }
    bool isCurrentLine() const override { return current; }
    void setButton(LineButton* b) override { button = b; }
};

class FakeUiLineManager : public IUiLineManager {
public:
    QStringList calls;
    void switchToLine(IUiLine* line, bool answer) override {
        calls << QString("switchToLine %1 %2").arg(line->lineIndex()).arg(answer);
    }
};
