/*
 * Builds three panels inside two nested splitters and carries the divider positions from one
 * session of the view to the next. willCreate makes the panels and reads the stored sizes, which
 * wait in m_storedHeight and m_storedWidth until a show or resize finds enough room. willDestroy
 * measures the panes, takes the panels down and stores the sizes.
 */
#include "app/switchboard/SwManagerView.h"

#include "app/core/PersistLayout.h"
#include "app/switchboard/ActiveCallsView.h"
#include "app/switchboard/QueueCallsView.h"
#include "app/switchboard/SwUserView.h"
#include "app/switchboard/SwitchboardServices.h"

#include <QSplitter>
#include <QVBoxLayout>

// The lower splitter is a child of the upper one and so is already its pane; willCreate inserts
// the calls panel before it.
SwManagerView::SwManagerView(QWidget* parent)
    : SwitchboardContent(parent),
      m_splitter(new QSplitter(Qt::Vertical, this)),
      m_bsplitter(new QSplitter(Qt::Horizontal, m_splitter)) {
    setObjectName(QStringLiteral("SwManagerView"));
    m_splitter->setObjectName(QStringLiteral("m_splitter"));
    m_bsplitter->setObjectName(QStringLiteral("m_bsplitter"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(m_splitter);
}

// Each panel enters its splitter before its own willCreate runs. The name given here is not used;
// the queues panel gets a fixed one, so its columns are stored apart from those of other hosts.
void SwManagerView::willCreate(const QString&) {
    m_activeCallsView = new ActiveCallsView;
    m_splitter->insertWidget(0, m_activeCallsView);
    m_activeCallsView->willCreate(QString());
    m_presenceView = new SwUserView;
    m_bsplitter->insertWidget(0, m_presenceView);
    m_presenceView->willCreate(QString());
    m_queuesView = new QueueCallsView;
    m_bsplitter->addWidget(m_queuesView);
    m_queuesView->willCreate(QStringLiteral("SwManagerQAgents"));
    // Stretch factors go by pane index, so they are set once the panes are in place. With 0 and 1,
    // extra room goes to the second pane.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_bsplitter->setStretchFactor(0, 0);
    m_bsplitter->setStretchFactor(1, 1);
    if (PersistLayout* layout = SwitchboardServices::instance().layout()) {
        // 0: nothing stored yet, the default split stays.
        m_storedHeight = int(layout->getFloat(kVSplitterKey, 0));
        m_storedWidth = int(layout->getFloat(kHSplitterKey, 0));
    }
    applyStoredDividers();
}

void SwManagerView::showEvent(QShowEvent* event) {
    SwitchboardContent::showEvent(event);
    applyStoredDividers();
}

void SwManagerView::resizeEvent(QResizeEvent* event) {
    SwitchboardContent::resizeEvent(event);
    applyStoredDividers();
}

namespace {
constexpr int kRoom = 100;  // what the other pane needs beside a stored one
}

void SwManagerView::applyStoredDividers() {
    // Sizes set before the window is laid out would be squeezed: wait until a pane fits. Growing the window
    // later grows the lower and right panes only.
    if (!isVisible())
        return;
    // A stored height of 200 waits until the splitter is taller than 300; at 500 the panes become
    // 200 and 300. Clearing the value makes this happen once, so that later resizes do not undo
    // the user's dragging.
    if (m_storedHeight > 0 && m_splitter->height() > m_storedHeight + kRoom) {
        m_splitter->setSizes({m_storedHeight, m_splitter->height() - m_storedHeight});
        m_storedHeight = 0;
    }
    if (m_storedWidth > 0 && m_bsplitter->width() > m_storedWidth + kRoom) {
        m_bsplitter->setSizes({m_storedWidth, m_bsplitter->width() - m_storedWidth});
        m_storedWidth = 0;
    }
}

// The sizes are read first, while the panels are still laid out. A panel that was not created
// gives 0, which the next start treats as nothing stored.
void SwManagerView::willDestroy() {
    const int height = m_activeCallsView ? m_activeCallsView->height() : 0;
    const int width = m_presenceView ? m_presenceView->width() : 0;
    for (SwitchboardContent* panel :
         {static_cast<SwitchboardContent*>(m_activeCallsView),
          static_cast<SwitchboardContent*>(m_presenceView), static_cast<SwitchboardContent*>(m_queuesView)})
        if (panel) {
            panel->willDestroy();
            panel->hide();
            panel->deleteLater();
        }
    m_activeCallsView = nullptr;
    m_presenceView = nullptr;
    m_queuesView = nullptr;
    if (PersistLayout* layout = SwitchboardServices::instance().layout()) {
        layout->saveFloat(height, kVSplitterKey);
        layout->saveFloat(width, kHSplitterKey);
    }
}
