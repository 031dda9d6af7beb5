#include "app/switchboard/SwManagerView.h"

#include "app/core/PersistLayout.h"
#include "app/switchboard/ActiveCallsView.h"
#include "app/switchboard/QueueCallsView.h"
#include "app/switchboard/SwUserView.h"
#include "app/switchboard/SwitchboardServices.h"

#include <QSplitter>
#include <QVBoxLayout>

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
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 1);
    if (PersistLayout* layout = SwitchboardServices::instance().layout()) {
        // 0: nothing stored yet, the default split stays.
        if (const int h = int(layout->getFloat(kVSplitterKey, 0)); h > 0)
            m_splitter->setSizes({h, std::max(1, m_splitter->height() - h)});
        if (const int w = int(layout->getFloat(kHSplitterKey, 0)); w > 0)
            m_bsplitter->setSizes({w, std::max(1, m_bsplitter->width() - w)});
    }
}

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
