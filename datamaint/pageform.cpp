/*
 * Builds the widgets and behaviours that pages share. Pages are 1920 by 720, buttons are
 * fixed-size with rounded corners, and labels are centred with light text. The remaining helpers
 * drive a per-second countdown label, a middle-elided note, a check that hides a button when the
 * device's control type matches, and a reboot that first writes a note to a label.
 */
#include "pageform.h"

#include "utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSizePolicy>
#include <QWidget>

namespace PageForm {

QString buttonStyleSheet()
{
    return QStringLiteral(
        "QPushButton{background-color: rgb(238, 238, 236); color: rgb(0, 0, 0); "
        "border-radius: 10px; border: none;}\n"
        "QPushButton:pressed{background-color: rgb(186, 189, 182); color: rgb(0, 0, 0); "
        "border-radius: 10px; border: none;}");
}

QPushButton* makeButton(QWidget* parent, const char* objectName, const QRect& geometry,
                        const QString& text)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setGeometry(geometry);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    // Only the height-for-width flag is taken from the button's current policy; both directions
    // become Fixed with no stretch.
    policy.setHeightForWidth(button->sizePolicy().hasHeightForWidth());
    button->setSizePolicy(policy);
    // A geometry smaller than 178 by 50 is enlarged to this minimum.
    button->setMinimumSize(QSize(178, 50));
    QFont font;
    font.setPointSize(18);
    button->setFont(font);
    // NoFocus keeps the button from taking keyboard focus when clicked.
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(buttonStyleSheet());
    button->setText(text);
    return button;
}

QLabel* makeLabel(QWidget* parent, const char* objectName, const QRect& geometry, int pointSize,
                  int weight, const QString& text)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setGeometry(geometry);
    QFont font;
    font.setPointSize(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: rgb(238, 238, 236);"));
    label->setAlignment(Qt::AlignCenter);
    label->setText(text);
    return label;
}

void setupPage(QWidget* page, const char* className)
{
    // A name set earlier is kept; className also serves as the translation context for the title.
    if (page->objectName().isEmpty())
        page->setObjectName(QString::fromLatin1(className));
    page->setGeometry(0, 0, 1920, 720);
    page->setWindowTitle(QCoreApplication::translate(className, "Form"));
}

bool countdownTick(QLabel* label, int* count)
{
    // The caller's counter is shown, then lowered. Starting from 3, calls show 3, 2 and 1, and the
    // fourth call returns false with the label left unchanged.
    if (*count < 1)
        return false;
    label->show();
    label->setText(QString::number(*count) +
                   QCoreApplication::translate("PageForm", "秒後自動重啟"));
    --*count;
    return true;
}

void setElidedText(QLabel* label, const QString& text)
{
    const QFontMetrics metrics(label->font());
    // The width is the label's current contents rectangle, so text wider than it loses its middle
    // to an ellipsis.
    label->setText(metrics.elidedText(text, Qt::ElideMiddle, label->contentsRect().width()));
}

bool startsByItself(const char* pageName, const QString& devicePath, QPushButton* button,
                    int autoControlType)
{
    qDebug().noquote() << "===" << pageName << " mPathBackData " << devicePath;
    // The path is logged in every case, but the button is hidden only when the control type equals
    // autoControlType.
    if (Utils::getSDevControlType() != autoControlType)
        return false;
    button->hide();
    return true;
}

void showNote(QLabel* label, const QString& text)
{
    qDebug().noquote() << "==="
                       << "updateLabelNote" << text;
    setElidedText(label, text);
}

void rebootWithNote(QLabel* label)
{
    label->setText(QCoreApplication::translate("PageForm", "等待設備重啟，請拔出U盤"));
    qDebug().noquote() << "==="
                       << "handleRebootCount"
                       << " reboot";
    Utils::runReboot();
}

}  // namespace PageForm
