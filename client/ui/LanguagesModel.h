#pragma once

#include <QAbstractListModel>
#include <QLocale>
#include <QVector>

// The interface languages, shown by their own names.
class LanguagesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit LanguagesModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // QLocale::AnyLanguage for a row outside the model.
    QLocale::Language language(int row) const;
    int indexOf(QLocale::Language language) const;
    bool isExist(QLocale::Language language) const { return indexOf(language) >= 0; }
    void appendLanguage(QLocale::Language language);
    void appendLanguages(const QVector<QLocale::Language> &languages);

private:
    QVector<QLocale::Language> m_languages;
};
