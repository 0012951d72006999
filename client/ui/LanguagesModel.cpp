/*
 * Backs a flat list view with a vector of languages that grows through appendLanguages; row
 * numbers are vector indices, so a row found by indexOf can be passed to language.
 */
#include "LanguagesModel.h"

#include "Utils.h"

LanguagesModel::LanguagesModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int LanguagesModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a list row, which has no children.
    return parent.isValid() ? 0 : m_languages.size();
}

QVariant LanguagesModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole
        || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    return Utils::toNativeLanguageName(m_languages.at(index.row()));
}

QLocale::Language LanguagesModel::language(int row) const
{
    return row >= 0 && row < m_languages.size() ? m_languages.at(row) : QLocale::AnyLanguage;
}

int LanguagesModel::indexOf(QLocale::Language language) const
{
    return m_languages.indexOf(language);
}

void LanguagesModel::appendLanguage(QLocale::Language language)
{
    appendLanguages({language});
}

void LanguagesModel::appendLanguages(const QVector<QLocale::Language> &languages)
{
    // With nothing to add, the last row announced below would come before the first.
    if (languages.isEmpty())
        return;
    const int first = m_languages.size();
    // The last row is inclusive: adding 2 languages to 3 announces rows 3 to 4.
    beginInsertRows(QModelIndex(), first, first + languages.size() - 1);
    m_languages += languages;
    endInsertRows();
}
