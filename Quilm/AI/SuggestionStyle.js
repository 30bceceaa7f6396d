.pragma library

// The symbol and colour of each suggestion category, shared by the cards and the category chips.
// The colours are the system colours the categories are named after, in their dark-mode shades.
const styles = {
    info: { symbol: "info.circle.fill", color: "#64d2ff" },          // cyan
    answer: { symbol: "text.bubble.fill", color: "#0a84ff" },        // blue
    question: { symbol: "questionmark.circle", color: "#bf5af2" },   // purple
    insight: { symbol: "lightbulb.fill", color: "#ff9f0a" },         // orange
    action: { symbol: "arrow.right.circle.fill", color: "#30d158" }, // green
    core: { symbol: "target", color: "#5e5ce6" }                     // indigo
}

/** The categories in declaration order (the order of the chips). */
const categories = ["info", "answer", "question", "insight", "action", "core"]

function symbolOf(category) {
    return (styles[category] || styles.info).symbol
}

function colorOf(category) {
    return (styles[category] || styles.info).color
}
