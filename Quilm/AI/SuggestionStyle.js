.pragma library

// The symbol and colour of each suggestion category, shared by the cards and the category chips.
// The colours are the system colours the categories are named after, in dark-mode shades light
// enough for text on the dark surfaces (4.5:1).
const styles = {
    info: { symbol: "info.circle.fill", color: "#64d2ff" },          // cyan
    answer: { symbol: "text.bubble.fill", color: "#5aabff" },        // blue
    question: { symbol: "questionmark.circle", color: "#dba4fa" },   // purple
    insight: { symbol: "lightbulb.fill", color: "#ff9f0a" },         // orange
    action: { symbol: "arrow.right.circle.fill", color: "#30d158" }, // green
    core: { symbol: "target", color: "#9896fa" }                     // indigo
}

/** The categories in declaration order (the order of the chips). */
const categories = ["info", "answer", "question", "insight", "action", "core"]

function symbolOf(category) {
    return (styles[category] || styles.info).symbol
}

function colorOf(category) {
    return (styles[category] || styles.info).color
}
