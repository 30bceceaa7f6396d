.pragma library

// What the analysis views show for a type, by its raw value.

function displayNameKey(type) {
    switch (type) {
    case "actionItems": return "analysis_actions"
    case "decisions": return "analysis_decisions"
    case "metrics": return "analysis_metrics"
    case "coaching": return "analysis_coaching"
    default: return "analysis_summary"
    }
}

function icon(type) {
    switch (type) {
    case "actionItems": return "checklist"
    case "decisions": return "checkmark.seal"
    case "metrics": return "chart.bar"
    case "coaching": return "lightbulb"
    default: return "doc.text"
    }
}

function iconSource(type) {
    return Qt.resolvedUrl("icons/" + icon(type) + ".svg")
}
