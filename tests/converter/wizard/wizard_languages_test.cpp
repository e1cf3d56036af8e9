// The language menu: every language relabels the window from langs.ini,
// Qt's own dialog texts follow (Russian for Russian and Kazakh), and the
// choice is remembered. The windows are kept in build/artifacts for a look.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include "converter/wizard/ConverterWizard.h"
#include "converter/wizard/LanguageFile.h"
#include "converter/wizard/QtTranslation.h"
#include "tests/converter/wizard/ScriptedWizardPrompts.h"

namespace {

using lumora::converter::ConverterWizard;
using lumora::converter::LanguageFile;

TEST(WizardLanguages, MenuRelabelsTheWindowAndQtDialogsAndIsRemembered) {
  const QString langs = QStringLiteral(LUMORA_SOURCE_DIR "/converter/wizard/langs.ini");
  LanguageFile file;
  ASSERT_TRUE(file.load(langs));
  const struct {
    int language;
    const char* name;
    // The Kazakh case also expects Russian, since Qt's own texts follow Russian for Kazakh.
    const char* qtCancel;  // QDialogButtonBox's "&Cancel" as Qt shows it
  } cases[] = {{LanguageFile::Kazakh, "kz", "&Отмена"}, {LanguageFile::English, "en", "&Cancel"},
               {LanguageFile::Russian, "ru", "&Отмена"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumora::test::ScriptedWizardPrompts prompts;
    ConverterWizard window(prompts, langs);
    ASSERT_TRUE(window.start(QString(), QString()));
    window.resize(900, 600);
    window.show();
    // Language actions are named actLanguage followed by the language number.
    QAction* action = window.findChild<QAction*>(QStringLiteral("actLanguage%1").arg(c.language));
    ASSERT_NE(action, nullptr);
    action->trigger();
    // The test's own copy of the language file is switched to the same language, so it can produce
    // the captions the window should show.
    file.setLanguage(c.language);
    EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("btnPrior"))->text(), file.text(QStringLiteral("btnPrior")));
    bool headerShown = false;
    // The header could be any label, so every label in the window is searched.
    for (const QLabel* label : window.findChildren<QLabel*>())
      headerShown = headerShown || label->text() == file.text(QStringLiteral("lbHeaderStep0"));
    EXPECT_TRUE(headerShown);
    // The translation is looked up under the QPlatformTheme context. The expected text has its '&'
    // removed before comparing.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"),
              QString::fromUtf8(c.qtCancel).remove(QLatin1Char('&')));
    // Read from the test-mode settings location set up in the test main.
    EXPECT_EQ(lumora::converter::RememberedLanguage(), c.language);
    const QString dir = QStringLiteral(LUMORA_BINARY_DIR "/artifacts");
    QDir().mkpath(dir);
    window.grab().save(dir + QStringLiteral("/wizard-%1.png").arg(QString::fromLatin1(c.name)));
  }
}

}  // namespace
